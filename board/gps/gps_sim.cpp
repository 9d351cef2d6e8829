/*
 * Parses the simulator's option string, drives a car along the circuit in steps of one millisecond
 * and writes what a GPS module on it would send as NMEA text. For an output cycle, cycle_into()
 * moves the SimMotion to the cycle's time, turns the distance driven into a position and writes
 * the sentences through CycleText. Noise and dropouts are hashed from the seed and the cycle
 * number, so a cycle asked for twice gives the same bytes. Cycles are cheapest in rising order, as
 * an earlier one restarts the drive from the grid. gpssim_lap_timing() drives a SimMotion of its
 * own with step(), so the shortcuts in advance_to() have to reach the same positions as step().
 */
#include "gps_sim.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "default_circuit.h"
#include "nmea_text.h"

namespace gpsboard {

namespace {

// The same step as SimMotion::kStepUs, in seconds; the two have to change together.
constexpr double kStepS = 0.001;
// A knot is one nautical mile, 1852 m, per hour.
constexpr double kKnotsPerMps = 3600.0 / 1852.0;

bool parse_number(const std::string &text, double lo, double hi, double *out) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    double v = strtod(text.c_str(), &end);
    // Text left over after the number is refused. The range test is written as a negated "inside",
    // so that a NaN, which fails both comparisons, is refused as well.
    if (*end != '\0' || !(v >= lo && v <= hi)) {
        return false;
    }
    *out = v;
    return true;
}

bool parse_integer(const std::string &text, long long lo, long long hi, long long *out) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) {
        return false;
    }
    *out = v;
    return true;
}

// A hash of the seed, the cycle and a stream number: noise and dropouts of a
// cycle do not depend on which cycles were made before.
uint64_t mix(uint64_t x) {
    // Each of these steps can be undone modulo 2^64 (an addition, xors with a shifted copy,
    // products with odd numbers), so two different inputs never give the same output.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double uniform(uint64_t seed, uint64_t k, uint64_t stream) {
    // k * 8 + stream gives each cycle eight numbers of its own: cycle 1 has 8..15, cycle 2 has
    // 16..23. A stream number above 7 would reuse a value of the next cycle.
    const uint64_t h = mix(mix(seed) ^ mix(k * 8 + stream));  // streams 0..7
    // The top 53 bits fill a double's mantissa. The half keeps the result above zero, which the
    // log() in gaussian() needs.
    return (double(h >> 11) + 0.5) / 9007199254740992.0;      // (0, 1)
}

// Box-Muller: two uniform values make one normal value with mean 0 and deviation 1. It uses up
// `stream` and `stream` + 1, so callers must leave a gap of two between their streams.
double gaussian(uint64_t seed, uint64_t k, uint64_t stream) {
    const double u1 = uniform(seed, k, stream), u2 = uniform(seed, k, stream + 1);
    return sqrt(-2.0 * log(u1)) * cos(2.0 * 3.14159265358979323846 * u2);
}

// One output cycle's sentences, built in a fixed buffer: each sentence is begun
// with begin(), its fields appended, and closed by end() with its checksum.
// A piece that would not fit is left out (a cycle needs about 600 bytes).
class CycleText {
  public:
    CycleText(char *text, size_t capacity) : text_(text), capacity_(capacity) {}
    void begin() {
        put('$');
        // The checksum covers what follows the '$', so the body is marked as starting after it.
        bodyFrom_ = len_;
    }
    void end() {
        // XOR of the body, eight characters at a time, folded to one.
        const char *p = text_ + bodyFrom_;
        size_t n = len_ - bodyFrom_;
        uint64_t wide = 0;
        for (; n >= 8; n -= 8, p += 8) {
            uint64_t word;
            // memcpy because the body may start at any address, where a direct 64-bit read could
            // be misaligned.
            memcpy(&word, p, 8);
            wide ^= word;
        }
        // The three folds leave the XOR of all eight bytes in the lowest one. XOR does not depend
        // on order, so the byte order of the machine makes no difference.
        wide ^= wide >> 32;
        wide ^= wide >> 16;
        wide ^= wide >> 8;
        uint8_t sum = uint8_t(wide);
        // The up to seven characters left over are added singly.
        for (; n > 0; --n, ++p) {
            sum ^= uint8_t(*p);
        }
        static const char kHex[] = "0123456789ABCDEF";
        const char tail[5] = {'*', kHex[sum >> 4], kHex[sum & 15], '\r', '\n'};
        put_bytes(tail, sizeof tail);
    }
    void put(char c) {
        if (len_ < capacity_) {
            text_[len_++] = c;
        }
    }
    // A literal.
    template <size_t N>
    void put(const char (&s)[N]) {
        // N counts the literal's terminating zero, which must not go on the wire.
        put_bytes(s, N - 1);
    }
    void put_bytes(const char *s, size_t n) {
        // len_ never passes capacity_, so the subtraction cannot wrap. A piece goes in whole or
        // not at all.
        if (n <= capacity_ - len_) {
            memcpy(text_ + len_, s, n);
            len_ += n;
        }
    }
    // Decimal, zero-padded to at least `width` digits (at most 20).
    void put_uint(uint64_t v, int width = 1) {
        static const char kPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        char digits[20];
        size_t n = sizeof digits;
        // Digits are written from the end of the buffer, two at a time: 12345 puts down "45", then
        // "23", and the last "1" is added below. The largest 64-bit value has 20 digits and just
        // fills the buffer.
        while (v >= 100) {
            const size_t pair = size_t(v % 100) * 2;
            v /= 100;
            n -= 2;
            memcpy(digits + n, kPairs + pair, 2);
        }
        if (v >= 10) {
            n -= 2;
            memcpy(digits + n, kPairs + size_t(v) * 2, 2);
        } else {
            digits[--n] = char('0' + v);
        }
        while (sizeof digits - n < size_t(width)) {
            digits[--n] = '0';
        }
        put_bytes(digits + n, sizeof digits - n);
    }
    // As printf's "%.Nf" (N 1 or 2): the exact value of v rounded to N decimals,
    // ties to even. v times 10 or 100 is exact in long double (64-bit mantissa).
    void put_fixed(double v, int decimals) {
        const uint64_t scale = decimals == 1 ? 10u : 100u;
        // signbit() rather than v < 0, so that a negative zero gets its sign as printf would give
        // it.
        if (signbit(v)) {
            put('-');
            v = -v;
        }
        const long double x = (long double)v * (long double)scale;
        const long double whole = floorl(x);
        const long double frac = x - whole;
        uint64_t n = uint64_t(whole);
        // 0.125 to two decimals is 12.5 hundredths: 12 is even and stays, giving "0.12". 0.375 is
        // 37.5: 37 is odd and goes up, giving "0.38".
        if (frac > 0.5L || (frac == 0.5L && (n & 1u))) {
            n++;
        }
        // The value is rounded before it is split, so a carry reaches the whole part: 9.996
        // becomes 1000 hundredths and prints as "10.00".
        put_uint(n / scale);
        put('.');
        put_uint(n % scale, decimals);
    }
    // ddmm.mmmm,H / dddmm.mmmm,H, rounded on ten-thousandths of a minute.
    void put_coordinate(double degrees, int degreeDigits, char positive, char negative) {
        // Rounding the whole angle first, then splitting it, keeps the minutes from printing as
        // 60.0000. One degree is 600000 units: 48.5 degrees is 29100000 units, so 48 degrees and
        // 300000 units, "4830.0000".
        const long long units = llround(fabs(degrees) * 60.0 * 10000.0);
        const long long deg = units / 600000, rest = units % 600000;
        put_uint(uint64_t(deg), degreeDigits);
        put_uint(uint64_t(rest / 10000), 2);
        put('.');
        put_uint(uint64_t(rest % 10000), 4);
        put(',');
        put(degrees < 0 ? negative : positive);
    }
    // Latitude and longitude fields: ddmm.mmmm,N,dddmm.mmmm,E.
    void put_position(double lat, double lon) {
        put_coordinate(lat, 2, 'N', 'S');
        put(',');
        put_coordinate(lon, 3, 'E', 'W');
    }
    void put_time(const UtcTime &t) {
        put_uint(uint64_t(t.hour), 2);
        put_uint(uint64_t(t.minute), 2);
        put_uint(uint64_t(t.second), 2);
        put('.');
        put_uint(uint64_t(t.millisecond), 3);
    }
    void put_date(const UtcTime &t) {
        put_uint(uint64_t(t.day), 2);
        put_uint(uint64_t(t.month), 2);
        // Two digits hold the year, which is why gpssim_parse() limits `start` to one century.
        put_uint(uint64_t(t.year % 100), 2);
    }
    size_t length() const { return len_; }

  private:
    char *text_;
    size_t capacity_;
    size_t len_ = 0;
    size_t bodyFrom_ = 0;
};

// GSA lists the first `sats` of these as used, and GSV shows all twelve in the same order, so both
// sentences agree on which satellites are in use.
const int kPrns[12] = {2, 5, 7, 9, 13, 15, 18, 20, 24, 27, 29, 30};

}  // namespace

bool gpssim_parse(const char *setting, GpsSimOptions *options, std::string *error) {
    // Options are collected in a local copy that starts from the defaults. *options is written at
    // the very end, so a bad setting leaves the caller's options as they were.
    GpsSimOptions o;
    std::string text(setting);
    // "sim" and "sim:" both give the defaults; "simple" is refused for its fourth character.
    if (text.compare(0, 3, "sim") != 0 || (text.size() > 3 && text[3] != ':')) {
        *error = "the simulator is \"sim\" or \"sim:KEY=VALUE,...\"";
        return false;
    }
    std::string rest = text.size() > 4 ? text.substr(4) : "";
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t comma = rest.find(',', pos);
        if (comma == std::string::npos) {
            comma = rest.size();
        }
        const std::string item = rest.substr(pos, comma - pos);
        // After the last item this lies beyond the end of `rest` and ends the loop. A single comma
        // at the end is therefore accepted, while an empty item between two commas fails for want
        // of '='. A key given twice takes its last value.
        pos = comma + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            *error = "sim option " + item + " needs =VALUE";
            return false;
        }
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        bool ok = true;
        long long n = 0;
        if (key == "laps") {
            ok = parse_integer(value, 0, 100000, &n);
            o.laps = int(n);
        } else if (key == "speed") {
            ok = parse_number(value, 5, 400, &o.speedKmh);
        } else if (key == "corner") {
            ok = parse_number(value, 5, 400, &o.cornerKmh);
        } else if (key == "accel") {
            ok = parse_number(value, 0.5, 20, &o.accel);
        } else if (key == "brake") {
            ok = parse_number(value, 0.5, 20, &o.brake);
        } else if (key == "grid") {
            ok = parse_number(value, 0, 500, &o.gridM);
        } else if (key == "go") {
            ok = parse_number(value, 0, 1e6, &o.goS);
        } else if (key == "fix") {
            ok = parse_number(value, 0, 1e6, &o.fixS);
        } else if (key == "rate") {
            // The range check comes first and stops the && on failure, so n is not zero in the
            // division. Divisors of 10 give periods of whole milliseconds, which the UTC times
            // need.
            ok = parse_integer(value, 1, 10, &n) && 10 % n == 0;
            o.rateHz = int(n);
        } else if (key == "start") {
            ok = parse_utc(value.c_str(), &o.startMs) && o.startMs >= 946684800000ll &&
                 o.startMs < 4102444800000ll;  // the years 2000 to 2099 of the RMC date
        } else if (key == "noise") {
            ok = parse_number(value, 0, 100, &o.noiseM);
        } else if (key == "dropout") {
            ok = parse_number(value, 0, 100, &o.dropoutPct);
        } else if (key == "seed") {
            ok = parse_integer(value, 0, 0x7FFFFFFFFFFFFFFFll, &n);
            o.seed = uint64_t(n);
        } else if (key == "sats") {
            ok = parse_integer(value, 4, 12, &n);
            o.sats = int(n);
        } else if (key == "alt") {
            ok = parse_number(value, -400, 9000, &o.altitudeM);
        } else if (key == "end") {
            ok = value == "park" || value == "line";
            o.end = value == "line" ? SIM_END_LINE : SIM_END_PARK;
        } else {
            *error = "unknown sim option " + key;
            return false;
        }
        if (!ok) {
            *error = "bad value for sim option " + key + ": " + value;
            return false;
        }
    }
    *options = o;
    return true;
}

// Motion -------------------------------------------------------------------

SimMotion::SimMotion(const GpsSimOptions &options) : o_(options) {
    vStraight_ = o_.speedKmh / 3.6;
    // A corner speed of 0 means "as on the straights". One above the straight speed is cut down to
    // it, so slowCorners_ is set only for a real difference.
    vCorner_ = (o_.cornerKmh > 0 ? o_.cornerKmh : o_.speedKmh) / 3.6;
    if (vCorner_ > vStraight_) {
        vCorner_ = vStraight_;
    }
    // -1 marks an endless run; parkAtEnd_ and stopOnLine_ both test for it.
    finalS_ = o_.laps > 0 ? o_.laps * circuit_length() : -1.0;
    s_ = -o_.gridM;
    // The first step at which the car moves: the first step time above the go
    // time (as doubles, the comparison step() makes).
    const double goUs = o_.goS * 1e6;
    // The division may land a step off through rounding, so the loops below settle k by exact
    // comparison. With go=5 the result is step 5001: the car still stands at 5.000 s and its first
    // moving step ends at 5.001 s.
    uint64_t k = uint64_t(goUs / double(kStepUs));
    while (k > 0 && double(k * kStepUs) > goUs) {
        --k;
    }
    while (!(double(k * kStepUs) > goUs)) {
        ++k;
    }
    goStepUs_ = k * kStepUs;
    accelStep_ = o_.accel * kStepS;
    brakeStep_ = o_.brake * kStepS;
    slowCorners_ = vCorner_ < vStraight_;
    parkAtEnd_ = o_.end == SIM_END_PARK && finalS_ >= 0;
    stopOnLine_ = o_.end == SIM_END_LINE && finalS_ >= 0;
    // Short of this the stop curve lies well above the straight speed.
    freeUntilS_ = stopOnLine_ ? finalS_ - vStraight_ * vStraight_ / (2.0 * o_.brake) * 1.01 - 1.0
                              : 0.0;
    // Short of this nothing but the straight speed limits the car (the
    // parking check and the line are further on).
    fastUntilS_ = parkAtEnd_ ? finalS_ : stopOnLine_ ? freeUntilS_ : HUGE_VAL;
    // The speed after a step at the straight speed with that speed allowed.
    cruiseNext_ = next_speed(vStraight_, vStraight_);
}

// The limit at s_ is the lowest of those that apply: straight or corner speed, the braking curve
// to the next corner, and the stop at the end.
double SimMotion::allowed_speed() {
    // With the corners at the straight speed there is nothing to look up.
    double allowed = slowCorners_ && cursor_.in_corner(s_) ? vCorner_ : vStraight_;
    if (slowCorners_) {
        const double d = cursor_.next_corner_entry(s_) - s_;
        // The speed from which braking just reaches the corner speed after d metres. For a 60 km/h
        // corner and brake=6 it is 38.4 m/s at 100 m, above a straight speed of 33.3 m/s, and 29.6
        // m/s at 50 m, where it holds the car back.
        const double brakeCurve = sqrt(vCorner_ * vCorner_ + 2.0 * o_.brake * d);
        if (brakeCurve < allowed) {
            allowed = brakeCurve;
        }
    }
    if (stopOnLine_) {
        if (s_ >= freeUntilS_) {
            const double rest = finalS_ - s_;
            // At or past the line the root would be of zero or a negative number, so the limit is
            // set to 0 directly.
            const double stopCurve = rest > 0 ? sqrt(2.0 * o_.brake * rest) : 0.0;
            if (stopCurve < allowed) {
                allowed = stopCurve;
            }
        }
    } else if (parking_) {
        // With a limit of 0, next_speed() brings the car to a stand at the full brake rate.
        allowed = 0.0;
    }
    return allowed;
}

// Moves v towards `allowed` by at most one step of acceleration or braking and does not overshoot
// it. With v equal to `allowed` the speed stays as it is.
double SimMotion::next_speed(double v, double allowed) const {
    double next;
    if (v < allowed) {
        next = v + accelStep_;
        if (next > allowed) {
            next = allowed;
        }
    } else {
        // Braking follows the curve, but never harder than the brakes.
        next = v - brakeStep_;
        if (next < allowed) {
            next = allowed;
        }
        if (next < 0) {
            next = 0;
        }
    }
    return next;
}

void SimMotion::step() {
    // Time moves on even while the car stands on the grid.
    timeUs_ += kStepUs;
    if (timeUs_ < goStepUs_) {
        return;
    }
    if (parkAtEnd_ && s_ >= finalS_) {
        // Once set, parking_ stays set, so the car remains at rest after it has stopped.
        parking_ = true;
    }
    const double next = next_speed(v_, allowed_speed());
    // The mean of the old and new speed gives the exact distance for a constant acceleration over
    // the step.
    s_ += 0.5 * (v_ + next) * kStepS;
    v_ = next;
    // The stop curve flattens out towards the line; with brake=6 it still allows about 0.24 m/s at
    // these last 5 mm. Setting s_ to exactly finalS_ also lets gpssim_lap_timing() see the last
    // line crossing with a radius of 0.
    if (stopOnLine_ && s_ >= finalS_ - 0.005) {
        // Close enough: standing on the line.
        s_ = finalS_;
        v_ = 0;
    }
}

void SimMotion::advance_to(uint64_t us) {
    // The motion cannot run backwards, so an earlier time starts afresh, with parking_ and the
    // cursor reset too.
    if (us < timeUs_) {
        *this = SimMotion(o_);
    }
    // On the grid only the time moves.
    if (timeUs_ + kStepUs < goStepUs_) {
        // Stops at most one step short of goStepUs_, so the next step is the first that moves the
        // car. The loop below does not test the go time and relies on this jump having been made.
        timeUs_ = us < goStepUs_ ? us / kStepUs * kStepUs : goStepUs_ - kStepUs;
    }
    // Where the allowed speed is the straight speed throughout (no slower
    // corners, short of the end), the steps of step() with nothing to look up.
    if (!slowCorners_ && !parking_) {
        uint64_t t = timeUs_;
        double s = s_, v = v_;
        const double allowed = vStraight_;
        // s is tested before each step, as step() tests s_, so the step that would start parking
        // or meet the stop curve is left to step().
        while (t + kStepUs <= us && s < fastUntilS_) {
            if (v == allowed && cruiseNext_ == allowed) {
                // At the allowed speed a step leaves the speed as it is and adds
                // the same distance.
                const double ds = 0.5 * (v + cruiseNext_) * kStepS;
                do {
                    t += kStepUs;
                    // ds is added once per step rather than multiplied by the number of steps, so
                    // that rounding builds up as it does in step().
                    s += ds;
                } while (t + kStepUs <= us && s < fastUntilS_);
                // The inner loop ended on the outer loop's own condition, so nothing is left to do
                // here.
                break;
            }
            t += kStepUs;
            const double next = next_speed(v, allowed);
            s += 0.5 * (v + next) * kStepS;
            v = next;
        }
        timeUs_ = t;
        s_ = s;
        v_ = v;
    }
    // Takes the steps that need the corner or end limits. Only whole steps are made, so timeUs_
    // ends less than one step before `us`.
    while (timeUs_ + kStepUs <= us) {
        step();
    }
}

// Sentences ----------------------------------------------------------------

GpsSim::GpsSim(const GpsSimOptions &options) : o_(options), motion_(options) {}

uint64_t GpsSim::period_us() const {
    return 1000000u / uint64_t(o_.rateHz);
}

uint64_t GpsSim::first_cycle_at(uint64_t us) const {
    const uint64_t p = period_us();
    // Division rounded up: at 10 Hz, 100000 us gives cycle 1 and 100001 us gives cycle 2.
    return (us + p - 1) / p;
}

std::string GpsSim::cycle(uint64_t k) {
    char text[kCycleTextCapacity];
    return std::string(text, cycle_into(k, text, sizeof text));
}

size_t GpsSim::cycle_into(uint64_t k, char *text, size_t capacity) {
    const uint64_t at = cycle_time_us(k);
    motion_.advance_to(at);
    const UtcTime utc = utc_from_ms(o_.startMs + int64_t(at / 1000));
    // The dropout draw uses stream 0, apart from the noise streams, so changing noise does not
    // change which cycles drop out.
    const bool fix = double(at) >= o_.fixS * 1e6 &&
                     !(o_.dropoutPct > 0 && uniform(o_.seed, k, 0) * 100.0 < o_.dropoutPct);
    CycleText out(text, capacity);

    CircuitPose pose = circuit_pose(motion_.distance());
    double x = pose.x, y = pose.y;
    if (o_.noiseM > 0) {
        // Streams 1 and 2 go into x, 3 and 4 into y, which keeps the two errors independent. Speed
        // and course are taken from the motion and carry no noise.
        x += o_.noiseM * gaussian(o_.seed, k, 1);
        y += o_.noiseM * gaussian(o_.seed, k, 3);
    }
    double lat, lon;
    circuit_to_geo(x, y, &lat, &lon);
    const double speed = motion_.speed();
    const double knots = speed * kKnotsPerMps;
    // A car that is practically standing reports course 0 instead of the heading of the track.
    const double course = speed > 0.05 ? pose.heading : 0.0;
    // The GSA text below has the same value written into it as 0.90; change both together.
    const double hdop = 0.9;

    if (fix) {
        out.begin();
        out.put("GPGGA,");
        out.put_time(utc);
        out.put(',');
        out.put_position(lat, lon);
        out.put(",1,");
        out.put_uint(uint64_t(o_.sats), 2);
        out.put(',');
        out.put_fixed(hdop, 2);
        out.put(',');
        out.put_fixed(o_.altitudeM, 1);
        out.put(",M,47.0,M,,");
        out.end();
        out.begin();
        out.put("GPGSA,A,3");
        // All twelve places are written, the unused ones empty, so that the fields after them keep
        // their position.
        for (int i = 0; i < 12; ++i) {
            out.put(',');
            if (i < o_.sats) {
                out.put_uint(uint64_t(kPrns[i]), 2);
            }
        }
        out.put(",1.60,0.90,1.30");
        out.end();
    } else {
        out.begin();
        out.put("GPGGA,");
        out.put_time(utc);
        // Without a fix the time is still sent, while the position fields stay empty and the
        // quality is 0.
        out.put(",,,,,0,00,99.99,,M,,M,,");
        out.end();
        out.begin();
        out.put("GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99");
        out.end();
    }
    // At 10 Hz this holds for cycles 0, 10, 20 and so on, which makes those cycles the longest.
    if (k % uint64_t(o_.rateHz) == 0) {
        // Satellites in view, once a second: three sentences of up to four each.
        const int inView = 12;
        const int sentences = (inView + 3) / 4;
        for (int n = 0; n < sentences; ++n) {
            out.begin();
            out.put("GPGSV,");
            out.put_uint(uint64_t(sentences));
            out.put(',');
            out.put_uint(uint64_t(n + 1));
            out.put(',');
            out.put_uint(uint64_t(inView), 2);
            for (int i = n * 4; i < n * 4 + 4 && i < inView; ++i) {
                const int prn = kPrns[i];
                // Made-up but fixed sky positions: elevation falls in 10..84 and azimuth in
                // 0..359. Satellite 5 gives 45 and 265, and a signal of 39 when it is in use.
                const int elevation = 10 + (prn * 37) % 75;
                const int azimuth = (prn * 53) % 360;
                // Satellites in use get 32..45, the others a weak 18. Without a fix the 0 leaves
                // the field empty.
                const int snr = fix ? (i < o_.sats ? 32 + (prn * 7) % 14 : 18) : 0;
                out.put(',');
                out.put_uint(uint64_t(prn), 2);
                out.put(',');
                out.put_uint(uint64_t(elevation), 2);
                out.put(',');
                out.put_uint(uint64_t(azimuth), 3);
                out.put(',');
                if (snr > 0) {
                    out.put_uint(uint64_t(snr), 2);
                }
            }
            out.end();
        }
    }
    // GGA and RMC of one cycle share `utc`, `lat` and `lon`, so their times and positions agree.
    if (fix) {
        out.begin();
        out.put("GPRMC,");
        out.put_time(utc);
        out.put(",A,");
        out.put_position(lat, lon);
        out.put(',');
        out.put_fixed(knots, 2);
        out.put(',');
        out.put_fixed(course, 2);
        out.put(',');
        out.put_date(utc);
        out.put(",,,A");
        out.end();
        out.begin();
        out.put("GPVTG,");
        out.put_fixed(course, 2);
        out.put(",T,,M,");
        out.put_fixed(knots, 2);
        out.put(",N,");
        out.put_fixed(speed * 3.6, 2);
        out.put(",K,A");
        out.end();
    } else {
        out.begin();
        out.put("GPRMC,");
        out.put_time(utc);
        // Status V marks the data as not valid; time and date are still given, so the clock can be
        // read before the first fix.
        out.put(",V,,,,,,,");
        out.put_date(utc);
        out.put(",,,N");
        out.end();
        out.begin();
        out.put("GPVTG,,T,,M,,N,,K,N");
        out.end();
    }
    // No terminating zero is written, so the caller must use this length.
    return out.length();
}

// Expected timing ----------------------------------------------------------

double SimLapTiming::sector_ms(size_t i) const {
    // Sector i runs between neighbouring marks. With n sector points there are n + 1 sectors, and
    // i must not exceed n. The sum over all of them is lap_ms().
    const double from = i == 0 ? startUs : sectorUs[i - 1];
    const double to = i < sectorUs.size() ? sectorUs[i] : finishUs;
    return (to - from) / 1000.0;
}

double gpssim_target_radius_m(double radiusDegrees) {
    // The result is rounded to single precision before it is widened again. 0.0001 degrees gives
    // about 11.06 m.
    return double(float(radiusDegrees * 110574.27));
}

std::vector<SimLapTiming> gpssim_lap_timing(const GpsSimOptions &options, double radiusM,
                                            uint64_t untilUs) {
    const double L = circuit_length();
    // An endless run gets a lap limit so high that in practice untilUs ends it.
    const int laps = options.laps > 0 ? options.laps : 1000000;
    SimMotion motion(options);
    std::vector<SimLapTiming> result;
    SimLapTiming current{};
    bool open = false;
    int lap = 0, next = 0;  // next: 0 lap start, 1..n sector points, n+1 finish
    // Path distance at which the car comes within the radius of a mark. The finish of lap i and
    // the start of lap i + 1 are the same place: with L = 2014.159 and radius 11, the finish of
    // lap 0 is at 2003.159.
    auto mark_of = [&](int lapIndex, int which) {
        if (which == 0) {
            return lapIndex * L - radiusM;
        }
        if (which <= kCircuitSectorPoints) {
            return lapIndex * L + circuit_sector_distance(which - 1) - radiusM;
        }
        return (lapIndex + 1) * L - radiusM;
    };
    // The time limit also ends the run when the car has stopped short of the mark it is waited for
    // at.
    while (motion.time_us() < untilUs && lap < laps) {
        const double before = motion.distance();
        const double t0 = double(motion.time_us());
        motion.step();
        const double after = motion.distance();
        // Loops because one step may pass more than one mark; it leaves at the first one not yet
        // reached.
        for (;;) {
            const double mark = mark_of(lap, next);
            // On the very first step a mark already behind the car counts too: with grid=5 and
            // radius 11 the car stands inside the circle from the start, and with go=5 the lap
            // starts at time 0.
            if (!(after >= mark && (before < mark || t0 == 0.0))) {
                break;
            }
            // Linear interpolation inside the step gives times finer than 1 ms: from 10.00 m to
            // 10.03 m, a mark at 10.01 m lies a third of the way. A standing car gives 0 instead
            // of a division by zero.
            const double f = after > before ? (mark - before) / (after - before) : 0.0;
            const double t = t0 + f * double(motion.time_us() - uint64_t(t0));
            if (next == 0) {
                current = SimLapTiming();
                current.startUs = t;
                open = true;
                next = 1;
            } else if (next <= kCircuitSectorPoints) {
                current.sectorUs.push_back(t);
                next++;
            } else {
                current.finishUs = t;
                if (open) {
                    result.push_back(current);
                }
                // The finish is the next lap's start.
                current = SimLapTiming();
                current.startUs = t;
                lap++;
                next = 1;
                // Needed inside the inner loop, which would otherwise go on to marks of a lap
                // beyond the last.
                if (lap >= laps) {
                    break;
                }
            }
        }
    }
    return result;
}

}  // namespace gpsboard
