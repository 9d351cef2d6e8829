#include "gps_sim.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMetersPerDegree = 111194.93;
constexpr double kCreepMps = 5.0;
constexpr double kAccelMps2 = 5.0;
constexpr double kApproachM = 60.0;
constexpr double kWaitS = 2.0;
constexpr double kStandS = 3.0;
constexpr double kStandAtM = -3.0;
constexpr double kRunOutM = 50.0;

// Phase boundaries of the drive, in seconds.
struct Profile {
    double creepEnd, standEnd, accelEnd, cruiseSpeed, accelDist, finishS, finishT, coastEnd;
};

Profile profile(const GpsSimOptions &o, double lapLength) {
    Profile p;
    p.creepEnd = kWaitS + (kApproachM + kStandAtM) / kCreepMps;
    p.standEnd = p.creepEnd + kStandS;
    p.cruiseSpeed = o.speedKph / 3.6;
    const double accelT = p.cruiseSpeed / kAccelMps2;
    p.accelEnd = p.standEnd + accelT;
    p.accelDist = 0.5 * kAccelMps2 * accelT * accelT;
    p.finishS = o.laps > 0 ? o.laps * lapLength : INFINITY;
    p.finishT = p.accelEnd + (p.finishS - kStandAtM - p.accelDist) / p.cruiseSpeed;
    p.coastEnd = p.finishT + kRunOutM / kCreepMps;
    return p;
}

}  // namespace

std::string gps_sim_sentence(const std::string &body) {
    uint8_t x = 0;
    for (char c : body) {
        x ^= static_cast<uint8_t>(c);
    }
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X\r\n", x);
    return "$" + body + tail;
}

bool gps_sim_parse(const char *text, GpsSimOptions *o, std::string *error) {
    std::string all = text ? text : "";
    size_t pos = 0;
    while (pos < all.size()) {
        size_t comma = all.find(',', pos);
        if (comma == std::string::npos) {
            comma = all.size();
        }
        const std::string item = all.substr(pos, comma - pos);
        pos = comma + 1;
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        char *end = nullptr;
        const double number = strtod(value.c_str(), &end);
        const bool numeric = !value.empty() && *end == '\0';
        if (key == "laps" && numeric && number >= 0 && number <= 100000) {
            o->laps = static_cast<int>(number);
        } else if (key == "speed" && numeric && number >= 10 && number <= 400) {
            o->speedKph = number;
        } else if (key == "noise" && numeric && number >= 0 && number <= 100) {
            o->noiseM = number;
        } else if (key == "dropout" && numeric && number >= 0 && number <= 1) {
            o->dropout = number;
        } else if (key == "seed" && numeric && number >= 0) {
            o->seed = static_cast<uint32_t>(number);
        } else if (key == "start") {
            struct tm t = {};
            int y, mo, d, h, mi, s;
            if (sscanf(value.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 ||
                y < 2000 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
                s > 59 || h < 0 || mi < 0 || s < 0) {
                *error = "--gps sim: start takes YYYY-MM-DDThh:mm:ss (2000-2099), not " + value;
                return false;
            }
            t.tm_year = y - 1900;
            t.tm_mon = mo - 1;
            t.tm_mday = d;
            t.tm_hour = h;
            t.tm_min = mi;
            t.tm_sec = s;
            o->startUtcMs = static_cast<int64_t>(timegm(&t)) * 1000;
        } else {
            *error = "--gps sim: unknown or bad option \"" + item +
                     "\" (laps=N, speed=KPH, noise=M, dropout=F, seed=N, start=UTC)";
            return false;
        }
    }
    return true;
}

GpsSim::GpsSim(const GpsSimOptions &options) : options_(options), rng_(options.seed | 1u) {}

double GpsSim::lapLength() const {
    return 2 * kPi * GPS_SIM_RADIUS_M;
}

double GpsSim::random01() {
    // xorshift32: the same seed gives the same drive.
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return (rng_ & 0xFFFFFF) / 16777216.0;
}

GpsSimState GpsSim::stateAt(uint64_t n) const {
    const Profile p = profile(options_, lapLength());
    const double t = n * (GPS_SIM_CYCLE_US / 1e6);
    if (t < kWaitS) {
        return {-kApproachM, 0};
    }
    if (t < p.creepEnd) {
        return {-kApproachM + (t - kWaitS) * kCreepMps, kCreepMps};
    }
    if (t < p.standEnd) {
        return {kStandAtM, 0};
    }
    if (t < p.accelEnd) {
        const double dt = t - p.standEnd;
        return {kStandAtM + 0.5 * kAccelMps2 * dt * dt, kAccelMps2 * dt};
    }
    if (t < p.finishT) {
        return {kStandAtM + p.accelDist + (t - p.accelEnd) * p.cruiseSpeed, p.cruiseSpeed};
    }
    if (t < p.coastEnd) {
        return {p.finishS + (t - p.finishT) * kCreepMps, kCreepMps};
    }
    return {p.finishS + kRunOutM, 0};
}

namespace {

void formatAngle(char *out, size_t size, double degrees, int degreeDigits) {
    const double a = fabs(degrees);
    int whole = static_cast<int>(a);
    double minutes = (a - whole) * 60.0;
    if (minutes >= 59.99995) {
        minutes = 0;
        ++whole;
    }
    snprintf(out, size, "%0*d%07.4f", degreeDigits, whole, minutes);
}

}  // namespace

std::string GpsSim::cycle(uint64_t n) {
    const GpsSimState st = stateAt(n);
    const bool dropped = options_.dropout > 0 && random01() < options_.dropout;
    double northNoise = 0, eastNoise = 0;
    if (options_.noiseM > 0) {
        northNoise = (random01() * 2 - 1) * options_.noiseM;
        eastNoise = (random01() * 2 - 1) * options_.noiseM;
    }
    const double theta = st.s / GPS_SIM_RADIUS_M;
    const double north = GPS_SIM_RADIUS_M * cos(theta) + northNoise;
    const double east = GPS_SIM_RADIUS_M * sin(theta) + eastNoise;
    const double lat = GPS_SIM_CENTRE_LAT + north / kMetersPerDegree;
    const double lon =
        GPS_SIM_CENTRE_LON + east / (kMetersPerDegree * cos(GPS_SIM_CENTRE_LAT * kPi / 180.0));
    double course = fmod(90.0 + theta * 180.0 / kPi, 360.0);
    if (course < 0) {
        course += 360.0;
    }

    const int64_t utc = options_.startUtcMs + static_cast<int64_t>(n) * (GPS_SIM_CYCLE_US / 1000);
    const time_t secs = static_cast<time_t>(utc / 1000);
    struct tm t;
    gmtime_r(&secs, &t);
    char hms[40], dmy[40], la[64], lo[64], body[256];
    snprintf(hms, sizeof(hms), "%02d%02d%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec,
             static_cast<int>(utc % 1000));
    snprintf(dmy, sizeof(dmy), "%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    formatAngle(la, sizeof(la), lat, 2);
    formatAngle(lo, sizeof(lo), lon, 3);
    const char *ns = lat < 0 ? "S" : "N";
    const char *ew = lon < 0 ? "W" : "E";
    const double knots = st.speedMps * 3.6 / 1.852;

    std::string out;
    if (dropped) {
        snprintf(body, sizeof(body), "GPGGA,%s,,,,,0,00,99.9,,M,,M,,", hms);
        out += gps_sim_sentence(body);
        out += gps_sim_sentence("GPGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9");
        out += gps_sim_sentence("GPGSV,1,1,00");
        snprintf(body, sizeof(body), "GPRMC,%s,V,,,,,,,%s,,,N", hms, dmy);
        out += gps_sim_sentence(body);
        out += gps_sim_sentence("GPVTG,,T,,M,,N,,K,N");
        return out;
    }
    snprintf(body, sizeof(body), "GPGGA,%s,%s,%s,%s,%s,1,08,0.9,412.0,M,47.0,M,,", hms, la, ns, lo,
             ew);
    out += gps_sim_sentence(body);
    out += gps_sim_sentence("GPGSA,A,3,04,05,09,12,17,24,,,,,,,1.8,0.9,1.5");
    out += gps_sim_sentence("GPGSV,2,1,08,04,40,083,46,05,17,308,41,09,07,344,39,12,22,228,45");
    out += gps_sim_sentence("GPGSV,2,2,08,17,51,120,44,24,33,270,42,25,10,030,30,29,05,190,28");
    snprintf(body, sizeof(body), "GPRMC,%s,A,%s,%s,%s,%s,%.2f,%.2f,%s,,,A", hms, la, ns, lo, ew,
             knots, course, dmy);
    out += gps_sim_sentence(body);
    snprintf(body, sizeof(body), "GPVTG,%.2f,T,,M,%.2f,N,%.2f,K,A", course, knots,
             st.speedMps * 3.6);
    out += gps_sim_sentence(body);
    return out;
}
