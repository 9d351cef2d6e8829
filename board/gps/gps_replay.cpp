/*
 * Turns the text of an NMEA recording into timed cycles and tells which cycle is due at which unit
 * time. load_text groups the lines by receiver epoch, measures the steps between the epochs, and
 * stores the offsets, the file's lines and a converted copy under the same index; load_file only
 * reads the file and passes it on. cycle and first_cycle_at then work by arithmetic on those
 * offsets and the length of a pass, so a recording must be loaded first for them to give anything.
 * Passes after the first have their text moved on in time by nmea_shift_time. The loop and
 * verbatim flags are looked up at each call and may change after loading.
 */
#include "gps_replay.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "nmea_dialect.h"
#include "nmea_text.h"

namespace gpsboard {

namespace {

constexpr int64_t kDayMs = 86400000;
constexpr int64_t kMaxGapMs = 600000;

// The comma-separated fields of a sentence without '$' and checksum; field 0 is
// the head ("GPRMC").
std::vector<std::string> fields_of(const std::string &body) {
    // Empty fields are kept: "GPRMC,,A" gives "GPRMC", "" and "A". At least one field comes back
    // even for an empty body, and joining them with commas gives the body again.
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        const size_t comma = body.find(',', pos);
        fields.push_back(
            body.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) {
            return fields;
        }
        pos = comma + 1;
    }
}

// The length is tested first, so a short field is refused rather than read past its end; *v is
// left alone on failure. "230394" at 2 gives 3.
bool two_digits(const std::string &s, size_t at, int *v) {
    if (s.size() < at + 2 || !isdigit((unsigned char)s[at]) || !isdigit((unsigned char)s[at + 1])) {
        return false;
    }
    *v = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// "hhmmss[.f...]" with the same number of decimals.
std::string time_text(const UtcTime &t, size_t decimals) {
    char text[32];
    snprintf(text, sizeof text, "%02d%02d%02d", t.hour, t.minute, t.second);
    std::string out = text;
    if (decimals > 0) {
        snprintf(text, sizeof text, "%03d", t.millisecond);
        out += ".";
        // Milliseconds are cut, not rounded: 758 ms gives ".7" with one decimal and ".75" with
        // two. Beyond three, zeros fill up: five decimals give ".75800".
        out += std::string(text).substr(0, decimals < 3 ? decimals : 3);
        out += std::string(decimals > 3 ? decimals - 3 : 0, '0');
    }
    return out;
}

// Splits the sentence into fields, rewrites the time and any date, and joins them under a new
// checksum. A line that fails one of the tests on the way is returned exactly as it came.
std::string shift_line(const std::string &line, int64_t shiftMs) {
    const size_t star = line.rfind('*');
    // Two characters must follow the last '*', or there is no checksum to compare. An empty line
    // leaves here too, before line[0] is looked at.
    if (star == std::string::npos || star + 3 > line.size() || line[0] != '$') {
        return line;
    }
    char given[3] = {line[star + 1], line[star + 2], 0};
    char wanted[3];
    snprintf(wanted, sizeof wanted, "%02X", nmea_checksum(line));
    if (strcmp(given, wanted) != 0) {
        return line;
    }
    const std::string body = line.substr(1, star - 1);
    std::vector<std::string> f = fields_of(body);
    if (f[0].size() < 5) {
        return line;
    }
    // The last three letters of the head name the sentence whatever the talker, so "GPRMC" and
    // "GNRMC" are both RMC. The length test above keeps the subtraction in range.
    const std::string type = f[0].substr(f[0].size() - 3);
    // GLL puts the position first, four fields of it, so its time is field 5; the other types
    // handled here have it in field 1.
    const size_t timeField = type == "GLL" ? 5 : 1;
    if (!(type == "GGA" || type == "RMC" || type == "GNS" || type == "ZDA" || type == "GST" ||
          type == "GBS" || type == "GLL") ||
        f.size() <= timeField) {
        return line;
    }
    const int32_t tod = nmea_time_of_day_ms("$" + body);
    if (tod < 0) {
        return line;
    }
    const size_t dot = f[timeField].find('.');
    // "120000.00" has its dot at 6 and is 9 long, so 2 decimals are kept in the rewritten time.
    const size_t decimals = dot == std::string::npos ? 0 : f[timeField].size() - dot - 1;
    // The day: the sentence's own date where it has one, else any (only the time
    // of day is written back).
    UtcTime date = {2000, 1, 1, 0, 0, 0, 0};
    const bool hasDate = type == "RMC" || type == "ZDA";
    // RMC writes the date as ddmmyy, with the year taken as 2000 to 2099. If the digits cannot be
    // read, the stand-by day above still serves the time arithmetic.
    if (type == "RMC" && f.size() > 9) {
        int d, m, y;
        if (two_digits(f[9], 0, &d) && two_digits(f[9], 2, &m) && two_digits(f[9], 4, &y)) {
            date.day = d;
            date.month = m;
            date.year = 2000 + y;
        }
    } else if (type == "ZDA" && f.size() > 4) {
        date.day = atoi(f[2].c_str());
        date.month = atoi(f[3].c_str());
        date.year = atoi(f[4].c_str());
    }
    int64_t dayMs;
    if (!utc_to_ms(date, &dayMs)) {
        return line;  // a broken date: leave the sentence alone
    }
    // Day and time are added together so that midnight carries into the date: 23:59:59.500 on 31
    // December 2023 moved by 1000 ms becomes 00:00:00.500 on 1 January 2024.
    const UtcTime t = utc_from_ms(dayMs + tod + shiftMs);
    f[timeField] = time_text(t, decimals);
    // An empty date field stays empty: a sentence sent before the receiver knew the date does not
    // gain one. The ZDA branch holds to the same rule by its day field.
    if (hasDate && type == "RMC" && f.size() > 9 && !f[9].empty()) {
        char text[16];
        snprintf(text, sizeof text, "%02d%02d%02d", t.day, t.month, t.year % 100);
        f[9] = text;
    } else if (hasDate && type == "ZDA" && f.size() > 4 && !f[2].empty()) {
        char text[16];
        snprintf(text, sizeof text, "%02d", t.day);
        f[2] = text;
        snprintf(text, sizeof text, "%02d", t.month);
        f[3] = text;
        snprintf(text, sizeof text, "%04d", t.year);
        f[4] = text;
    }
    std::string rebuilt;
    for (size_t i = 0; i < f.size(); ++i) {
        rebuilt += (i ? "," : "") + f[i];
    }
    std::string out = nmea_sentence(rebuilt);
    // Keep whatever followed the checksum in the file (the line end).
    out.resize(out.size() - 2);
    return out + line.substr(star + 3);
}

}  // namespace

// Works line by line. Line ends are taken off first and put back unchanged, so they never get into
// the checksum work.
std::string nmea_shift_time(const std::string &text, int64_t shiftMs) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Steps past the newline, so the line keeps its own end; a last line without one runs to
        // the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        std::string tail;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            // Characters come off from the back, so each goes in at the front to keep "\r\n" in
            // order.
            tail.insert(tail.begin(), line.back());
            line.pop_back();
        }
        out += shift_line(line, shiftMs) + tail;
        pos = end;
    }
    return out;
}

namespace {

// The sentences that carry a fix's own time: GGA, RMC, GNS and GLL.
bool is_fix_sentence(const std::string &line) {
    // '$', two talker letters and three type letters are the least that substr(3, 3) needs.
    if (line.size() < 6) {
        return false;
    }
    const std::string type = line.substr(3, 3);
    return type == "GGA" || type == "RMC" || type == "GNS" || type == "GLL";
}

// One epoch of the receiver: times that differ by less than this, however many
// decimals each sentence writes (".758" in one, ".76" in another).
constexpr int32_t kSameEpochMs = 20;

// Both times must lie within one day, in milliseconds. The difference wraps, so 86399990 and 0 are
// 10 ms apart and count as one epoch in either order; exactly 20 ms is a new one.
bool same_epoch(int32_t a, int32_t b) {
    const int32_t d = (a - b + int32_t(kDayMs)) % int32_t(kDayMs);
    return d < kSameEpochMs || d > int32_t(kDayMs) - kSameEpochMs;
}

// The lines of a recording without their line ends and trailing blanks; a line
// that starts "$$" (as some loggers write) is read from its last '$'.
std::vector<std::string> sentence_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                                 line.back() == '\t')) {
            line.pop_back();
        }
        size_t dollars = 0;
        // Stops at the last '$' of the leading run: "$$GPGGA" loses one character and becomes
        // "$GPGGA".
        while (dollars + 1 < line.size() && line[dollars] == '$' && line[dollars + 1] == '$') {
            dollars++;
        }
        line.erase(0, dollars);
        if (!line.empty() && line[0] == '$') {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace

// Works in local lists until the text has proved usable, so a failing text leaves the cycles
// loaded before untouched. Three passes follow: group lines into cycles, measure the steps, then
// add the steps up to offsets.
bool NmeaReplay::load_text(const std::string &text, std::string *error) {
    std::vector<ReplayCycle> cycles;
    std::vector<int32_t> times;  // time of day of each cycle, -1 while unknown
    const std::vector<std::string> lines = sentence_lines(text);
    // The receiver's epochs are the times of its fix sentences; the times of the
    // others (ZDA, GST, GBS), which some receivers write seconds apart from the
    // fix, set the epochs only in a recording without fix sentences.
    bool fixTimes = false;
    for (const std::string &line : lines) {
        fixTimes = fixTimes || (is_fix_sentence(line) && nmea_time_of_day_ms(line) >= 0);
    }
    for (const std::string &line : lines) {
        // Once a fix sentence has a time, the other types count as having none here, so they can
        // neither start a cycle nor set its time.
        const int32_t t =
            !fixTimes || is_fix_sentence(line) ? nmea_time_of_day_ms(line) : int32_t(-1);
        // The first line opens a cycle even without a time. After that a new one needs two known
        // times of different epochs, so an untimed opening cycle takes its time from the first
        // sentence that has one, just below.
        if (cycles.empty() || (t >= 0 && times.back() >= 0 && !same_epoch(t, times.back()))) {
            cycles.push_back(ReplayCycle{0, ""});
            times.push_back(t);
        } else if (t >= 0 && times.back() < 0) {
            times.back() = t;
        }
        cycles.back().bytes += line + "\r\n";
    }
    if (cycles.empty() ||
        std::all_of(times.begin(), times.end(), [](int32_t t) { return t < 0; })) {
        *error = "no NMEA sentence with a UTC time";
        return false;
    }
    // Steps between cycles; cycles before the first time share the first's.
    std::vector<int64_t> steps(cycles.size(), -1);
    int32_t last = -1;
    std::vector<int64_t> good;
    for (size_t i = 0; i < cycles.size(); ++i) {
        if (times[i] < 0) {
            continue;
        }
        if (last >= 0) {
            // Adding a day before the remainder handles midnight: from 86399000 to 0 is 1000 ms. A
            // step back of one second comes out as 86399000, above kMaxGapMs, and is refused along
            // with repeats of the same time.
            int64_t d = (int64_t(times[i]) - last + kDayMs) % kDayMs;
            if (d > 0 && d <= kMaxGapMs) {
                steps[i] = d;
                good.push_back(d);
            }
        }
        // Moves on even after a refused step, so the following step is measured from the new time
        // and not across the gap.
        last = times[i];
    }
    int64_t usual = 1000;
    if (!good.empty()) {
        std::vector<int64_t> sorted = good;
        std::sort(sorted.begin(), sorted.end());
        // The median, so a few long gaps do not stretch it: 100, 100 and 900 give 100. With an
        // even number of steps it is the upper of the middle two; with none the 1000 ms above
        // stands.
        usual = sorted[sorted.size() / 2];
    }
    uint64_t at = 0;
    bool started = false;
    for (size_t i = 0; i < cycles.size(); ++i) {
        // The first timed cycle sits at offset 0. Each later one adds its own step, or the usual
        // one where the step was refused, turned from milliseconds into microseconds.
        if (started && times[i] >= 0) {
            at += uint64_t(steps[i] > 0 ? steps[i] : usual) * 1000u;
        }
        if (times[i] >= 0) {
            started = true;
        }
        cycles[i].offsetUs = at;
    }
    // One dialect object goes through the cycles in file order and gives one text for each, so an
    // index means the same cycle in both lists.
    ModuleDialect dialect;
    converted_.clear();
    for (const ReplayCycle &c : cycles) {
        converted_.push_back(dialect.convert_cycle(c.bytes));
    }
    cycles_ = std::move(cycles);
    // The usual step after the last cycle makes the pause before the next pass: ten cycles 100 ms
    // apart end at offset 900000 and give a pass of 1000000 us. It is above zero for a loaded
    // file, which first_cycle_at needs for its division.
    passUs_ = at + uint64_t(usual) * 1000u;
    return true;
}

// Judges the file's own lines whatever the verbatim flag says.
std::string NmeaReplay::verbatim_problem() const {
    std::vector<std::string> texts;
    for (const ReplayCycle &c : cycles_) {
        texts.push_back(c.bytes);
    }
    return nmea_verbatim_problem(texts);
}

bool NmeaReplay::load_file(const char *path, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = std::string("cannot read ") + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!load_text(text.str(), error)) {
        *error = std::string(path) + ": " + *error;
        return false;
    }
    return true;
}

// *atUs is written only when the result is true, and `bytes` may be null when just the time is
// wanted, as schedule_next asks.
bool NmeaReplay::cycle(uint64_t n, uint64_t *atUs, std::string *bytes) const {
    if (cycles_.empty()) {
        return false;
    }
    // With 10 cycles, n = 23 is pass 2, index 3.
    const uint64_t pass = n / cycles_.size(), index = n % cycles_.size();
    if (pass > 0 && !loop_) {
        return false;
    }
    *atUs = kReplayFirstCycleUs + pass * passUs_ + cycles_[index].offsetUs;
    // The first pass goes out unshifted. Pass 2 of a 1000000 us recording is moved on by 2000 ms,
    // the same amount as its place in unit time.
    if (bytes) {
        *bytes = pass == 0 ? bytes_of(index)
                           : nmea_shift_time(bytes_of(index), int64_t(pass * passUs_ / 1000));
    }
    return true;
}

uint64_t NmeaReplay::first_cycle_at(uint64_t us) const {
    if (cycles_.empty()) {
        return 0;
    }
    uint64_t pass = 0;
    if (us > kReplayFirstCycleUs && loop_) {
        // With ten cycles 100 ms apart and us = 2450000, pass is 2350000 / 1000000 = 2, starting
        // at 2100000. The first offset that reaches us is 400000, so the answer is cycle 24, due
        // at 2500000.
        pass = (us - kReplayFirstCycleUs) / passUs_;
    }
    const uint64_t passStart = kReplayFirstCycleUs + pass * passUs_;
    for (size_t i = 0; i < cycles_.size(); ++i) {
        if (passStart + cycles_[i].offsetUs >= us) {
            return pass * cycles_.size() + i;
        }
    }
    // us falls in the pause after the last cycle, so the next pass's first cycle is due. Without
    // looping this is the number of cycles, which cycle() refuses as past the end.
    return (pass + 1) * cycles_.size();
}

}  // namespace gpsboard
