// The os table of scripts: clock, time, date and difftime on the unit's own
// clock. os.clock counts seconds since start-up; os.time and os.date use the
// GPS receiver's UTC time (1970-01-01 before the first fix, and always UTC: the
// unit has no time zone). Nothing here reaches a file, a process or the
// environment: execute, exit, getenv, remove, rename, setlocale and tmpname are
// not there.
#include <string.h>

#include "dateTime.h"
#include "gps.h"
#include "luaBindings.h"
#include "modp_numtoa.h"

namespace {

constexpr int kNoon = 12;

millis_t nowMillis(void) {
    const millis_t now = getMillisSinceEpoch();
    return now > 0 ? now : 0;
}

// The time argument at `index` in epoch milliseconds, or now when absent.
millis_t timeArg(lua_State *L, int index) {
    if (lua_isnoneornil(L, index)) {
        return nowMillis();
    }
    const lua_Number seconds = luaL_checknumber(L, index);
    // The negated test sends NaN to 0 along with negative times.
    if (!(seconds > 0)) {
        return 0;
    }
    // Keeps the multiplication by 1000 within a signed 64-bit value: 9.2e15 seconds are 9.2e18 ms,
    // just below the limit of about 9.22e18.
    if (seconds >= 9.2e15f) {
        return (millis_t)9200000000000000000LL;
    }
    // The cast comes before the multiplication, so a fraction is dropped: 1.9 gives 1000, not
    // 1900.
    return (millis_t)seconds * 1000;
}

// Pads with zeros on the left: 7 at width 2 becomes "07". A number longer than the width is
// written whole. The 12 bytes hold the longest int, -2147483648, and its NUL.
void addNumber(luaL_Buffer *b, int value, int width) {
    char digits[12];
    modp_itoa10(value, digits);
    for (int pad = width - (int)strlen(digits); pad > 0; pad--) {
        luaL_addchar(b, '0');
    }
    luaL_addstring(b, digits);
}

void addDate(luaL_Buffer *b, const DateTime &dt) {
    addNumber(b, dt.year, 4);
    luaL_addchar(b, '-');
    addNumber(b, dt.month, 2);
    luaL_addchar(b, '-');
    addNumber(b, dt.day, 2);
}

void addTime(luaL_Buffer *b, const DateTime &dt) {
    addNumber(b, dt.hour, 2);
    luaL_addchar(b, ':');
    addNumber(b, dt.minute, 2);
    luaL_addchar(b, ':');
    addNumber(b, dt.second, 2);
}

void setField(lua_State *L, const char *key, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

// Expects the table on top of the stack and leaves it there. A negative fallback marks the field
// as required; luaL_error does not return, so the pop is skipped only when the call is abandoned.
int getField(lua_State *L, const char *key, int fallback) {
    lua_getfield(L, -1, key);
    int value = fallback;
    if (lua_isnumber(L, -1)) {
        value = (int)lua_tointeger(L, -1);
    } else if (fallback < 0) {
        return luaL_error(L, "field '%s' missing in date table", key);
    }
    lua_pop(L, 1);
    return value;
}

int os_clock(lua_State *L) {
    // Uptime is in milliseconds: 1500 gives 1.5.
    lua_pushnumber(L, (lua_Number)getUptime() / 1000.0f);
    return 1;
}

int os_time(lua_State *L) {
    if (lua_isnoneornil(L, 1)) {
        lua_pushnumber(L, (lua_Number)(nowMillis() / 1000));
        return 1;
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    // Drops extra arguments so that the table is on top, where getField looks for it.
    lua_settop(L, 1);
    DateTime dt;
    memset(&dt, 0, sizeof(dt));
    const int year = getField(L, "year", -1);
    const int month = getField(L, "month", -1);
    const int day = getField(L, "day", -1);
    const int hour = getField(L, "hour", kNoon);
    const int minute = getField(L, "min", 0);
    const int second = getField(L, "sec", 0);
    dt.year = (int16_t)year;
    dt.month = (int8_t)month;
    dt.day = (int8_t)day;
    dt.hour = (int8_t)hour;
    dt.minute = (int8_t)minute;
    dt.second = (int8_t)second;
    // Comparing with the narrowed fields catches values that wrapped: month 257 would become 1 in
    // an int8_t and pass as January. Such a date gives nil, while a missing required field raises
    // an error.
    if (year != dt.year || month != dt.month || day != dt.day || hour != dt.hour ||
        minute != dt.minute || second != dt.second || !isValidDateTime(dt)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, (lua_Number)(getMillisecondsSinceUnixEpoch(dt) / 1000));
    return 1;
}

int os_date(lua_State *L) {
    const char *format = luaL_optstring(L, 1, "%c");
    DateTime dt;
    getDateTimeFromEpochMillis(&dt, timeArg(L, 2));
    if (*format == '!') {
        format++;  // the unit's time is UTC already
    }
    if (strcmp(format, "*t") == 0) {
        lua_createtable(L, 0, 7);
        setField(L, "year", dt.year);
        setField(L, "month", dt.month);
        setField(L, "day", dt.day);
        setField(L, "hour", dt.hour);
        setField(L, "min", dt.minute);
        setField(L, "sec", dt.second);
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "isdst");
        return 1;
    }
    luaL_Buffer b;
    // Until luaL_pushresult, the buffer may keep pieces on the Lua stack, so code in between must
    // leave the stack balanced. The arguments are read before this point.
    luaL_buffinit(L, &b);
    for (const char *p = format; *p != '\0'; p++) {
        // A single % at the end is copied as it is. The test also stops the ++p below from landing
        // on the NUL, after which the loop would run past the end.
        if (*p != '%' || p[1] == '\0') {
            luaL_addchar(&b, *p);
            continue;
        }
        switch (*++p) {
            case 'Y':
                addNumber(&b, dt.year, 4);
                break;
            case 'y':
                // Two digits only: 2005 gives "05".
                addNumber(&b, dt.year % 100, 2);
                break;
            case 'm':
                addNumber(&b, dt.month, 2);
                break;
            case 'd':
                addNumber(&b, dt.day, 2);
                break;
            case 'H':
                addNumber(&b, dt.hour, 2);
                break;
            case 'M':
                addNumber(&b, dt.minute, 2);
                break;
            case 'S':
                addNumber(&b, dt.second, 2);
                break;
            case 'x':
                addDate(&b, dt);
                break;
            case 'X':
                addTime(&b, dt);
                break;
            case 'c':
                addDate(&b, dt);
                luaL_addchar(&b, ' ');
                addTime(&b, dt);
                break;
            case '%':
                luaL_addchar(&b, '%');
                break;
            default:
                // An unknown letter keeps its percent sign, so "%Q" comes out unchanged.
                luaL_addchar(&b, '%');
                luaL_addchar(&b, *p);
                break;
        }
    }
    luaL_pushresult(&b);
    return 1;
}

int os_difftime(lua_State *L) {
    // A missing second time counts as 0, so the first is returned as it is.
    lua_pushnumber(L, luaL_checknumber(L, 1) - luaL_optnumber(L, 2, 0));
    return 1;
}

const luaL_Reg kOsFunctions[] = {
    {"clock", os_clock}, {"date", os_date}, {"difftime", os_difftime},
    {"time", os_time},   {NULL, NULL},
};

const luaR_table kOsTable = {kOsFunctions, NULL};

}  // namespace

void luaopen_unit_os(lua_State *L) {
    twp_lua_setrotable(L, "os", &kOsTable);
}
