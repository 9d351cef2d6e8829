/*
** The unit's interpreter settings, read at the end of luaconf.h.
**
** Numbers are single-precision floats and the interface's integers are 32 bits
** wide, as on the unit's processor. Numbers become text through the unit's
** fixed-point formatter with three decimals (1 becomes "1.0"), and the string
** library's %d, %i, %e, %E, %f, %g and %G conversions go through the same
** routines. Conversions from a number to an integer saturate instead of being
** undefined outside the integer's range (NaN gives 0).
**
** Nothing here reaches the C library's number reader, formatted output, files,
** locale, random generator or exit: number text is read by the unit's own
** reader, the other conversions of string.format and the interpreter's
** messages are written by the unit's own routines, and what would go to a
** host's standard streams goes to the runtime's output (lrotable.h).
*/
#ifndef twp_luaconf_h
#define twp_luaconf_h

#include <stdint.h>

#ifdef __cplusplus
extern "C" {

#endif

#undef LUA_NUMBER_DOUBLE
#undef LUA_NUMBER
#define LUA_NUMBER float
#undef LUAI_UACNUMBER
#define LUAI_UACNUMBER double
#undef LUA_NUMBER_SCAN
#define LUA_NUMBER_SCAN "%f"
#undef LUA_NUMBER_FMT
#define LUA_NUMBER_FMT "%.7g"
#undef LUAI_MAXNUMBER2STR
#define LUAI_MAXNUMBER2STR 32

#undef LUA_INTEGER
#define LUA_INTEGER int32_t

void twp_lua_number2str(char *s, LUA_NUMBER n);
#undef lua_number2str
#define lua_number2str(s, n) twp_lua_number2str((s), (n))
/* Number text: what strtod reads, rounded as (float)strtod rounds it. */
LUA_NUMBER twp_lua_str2number(const char *s, char **end);
#undef lua_str2number
#define lua_str2number(s, p) twp_lua_str2number((s), (p))

/* The unit never changes the C library's locale: the decimal point is '.'. */
#define lua_getlocaledecpoint() '.'

static inline int32_t twp_lua_number2int(LUA_NUMBER n) {
  if (n != n) return 0;
  if (n >= 2147483648.0f) return INT32_MAX;
  if (n < -2147483648.0f) return INT32_MIN;
  return (int32_t)n;
}
static inline long long twp_lua_number2long(LUA_NUMBER n) {
  if (n != n) return 0;
  if (n >= 9223372036854775808.0f) return INT64_MAX;
  if (n < -9223372036854775808.0f) return INT64_MIN;
  return (long long)n;
}
#undef lua_number2int
#define lua_number2int(i, d) ((i) = (int)twp_lua_number2int(d))
#undef lua_number2integer
#define lua_number2integer(i, d) ((i) = (LUA_INTEGER)twp_lua_number2int(d))
#define luai_number2long(n) twp_lua_number2long(n)

/* string.format's numeric conversions: `form` is the conversion as written
** ("%5d", "%-8.2f"); flags and width are kept, the precision is always 3. */
void twp_lua_format_int(char *buff, const char *form, LUA_NUMBER n);
void twp_lua_format_float(char *buff, const char *form, LUA_NUMBER n);
#define luai_formatint(buff, form, n) twp_lua_format_int((buff), (form), (n))
#define luai_formatfloat(buff, form, n) twp_lua_format_float((buff), (form), (n))

/* string.format's %c, %o, %u, %x, %X and %s, and the interpreter's messages'
** %d and %p, written as the C library's sprintf writes them (flags, width,
** precision and the length modifier of `form` taken). */
void twp_lua_format_char(char *buff, const char *form, int c);
void twp_lua_format_unsigned(char *buff, const char *form, unsigned long n);
void twp_lua_format_string(char *buff, const char *form, const char *s);
void twp_lua_format_d(char *buff, int n);
void twp_lua_format_p(char *buff, const void *p);
#define luai_formatchar(buff, form, c) twp_lua_format_char((buff), (form), (c))
#define luai_formatunsigned(buff, form, n) twp_lua_format_unsigned((buff), (form), (n))
#define luai_formatstring(buff, form, s) twp_lua_format_string((buff), (form), (s))
#define luai_formatd(buff, n) twp_lua_format_d((buff), (n))
#define luai_formatp(buff, p) twp_lua_format_p((buff), (p))

/* An error raised outside any protected call: reported on the runtime's
** output, then the runtime's stop (lrotable.h); never returns. */
struct lua_State;
void twp_lua_unprotected_error(struct lua_State *L);
#define luai_unprotectederror(L) twp_lua_unprotected_error(L)

/* Loops that run in C without executing instructions (the libraries' loops,
** the compiler) report their work here in steps of about 24 processor cycles,
** so the runtime can charge time for it and interrupt it like a running script.
** The collector reports its own work, which is charged but never interrupted. */
struct lua_State;
void twp_lua_cwork(struct lua_State *L, unsigned int steps);
void twp_lua_gcwork(struct lua_State *L, long work);
#define luai_cwork(L, steps) twp_lua_cwork((L), (steps))
#define luai_gcwork(L, work) twp_lua_gcwork((L), (long)(work))

/* Whether the memory the interpreter may still take runs short: the
** collection points then run a full collection (lmem.c, lgc.c), so garbage is
** returned before an allocation fails. */
int twp_lua_memory_low(struct lua_State *L);
#define luai_memorylow(L) twp_lua_memory_low(L)

/* Nesting of C calls and of the parser: kept well inside a task's stack. */
#undef LUAI_MAXCCALLS
#define LUAI_MAXCCALLS 100

/* The libraries' string buffers live on the C stack, one in every string.gsub,
** table.concat, string.rep... still running; with the host's BUFSIZ (8 KB) a
** hundred nested calls (a gsub whose replacement calls gsub, an error handler
** that fails) take more than a task's stack. */
#undef LUAL_BUFFERSIZE
#define LUAL_BUFFERSIZE 512

#ifdef __cplusplus
}
#endif

#endif
