#include "gps_replay.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "nmea_text.h"

namespace gpsboard {

namespace {

constexpr int64_t kDayMs = 86400000;
constexpr int64_t kMaxGapMs = 600000;

}  // namespace

bool NmeaReplay::load_text(const std::string &text, std::string *error) {
    std::vector<ReplayCycle> cycles;
    std::vector<int32_t> times;  // time of day of each cycle, -1 while unknown
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                                 line.back() == '\t')) {
            line.pop_back();
        }
        if (line.empty() || line[0] != '$') {
            continue;
        }
        const int32_t t = nmea_time_of_day_ms(line);
        if (cycles.empty() || (t >= 0 && times.back() >= 0 && t != times.back())) {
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
            int64_t d = (int64_t(times[i]) - last + kDayMs) % kDayMs;
            if (d > 0 && d <= kMaxGapMs) {
                steps[i] = d;
                good.push_back(d);
            }
        }
        last = times[i];
    }
    int64_t usual = 1000;
    if (!good.empty()) {
        std::vector<int64_t> sorted = good;
        std::sort(sorted.begin(), sorted.end());
        usual = sorted[sorted.size() / 2];
    }
    uint64_t at = 0;
    bool started = false;
    for (size_t i = 0; i < cycles.size(); ++i) {
        if (started && times[i] >= 0) {
            at += uint64_t(steps[i] > 0 ? steps[i] : usual) * 1000u;
        }
        if (times[i] >= 0) {
            started = true;
        }
        cycles[i].offsetUs = at;
    }
    cycles_ = std::move(cycles);
    passUs_ = at + uint64_t(usual) * 1000u;
    return true;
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

bool NmeaReplay::cycle(uint64_t n, uint64_t *atUs, const std::string **bytes) const {
    if (cycles_.empty()) {
        return false;
    }
    const uint64_t pass = n / cycles_.size(), index = n % cycles_.size();
    if (pass > 0 && !loop_) {
        return false;
    }
    *atUs = kReplayFirstCycleUs + pass * passUs_ + cycles_[index].offsetUs;
    *bytes = &cycles_[index].bytes;
    return true;
}

uint64_t NmeaReplay::first_cycle_at(uint64_t us) const {
    if (cycles_.empty()) {
        return 0;
    }
    uint64_t pass = 0;
    if (us > kReplayFirstCycleUs && loop_) {
        pass = (us - kReplayFirstCycleUs) / passUs_;
    }
    const uint64_t passStart = kReplayFirstCycleUs + pass * passUs_;
    for (size_t i = 0; i < cycles_.size(); ++i) {
        if (passStart + cycles_[i].offsetUs >= us) {
            return pass * cycles_.size() + i;
        }
    }
    return (pass + 1) * cycles_.size();
}

}  // namespace gpsboard
