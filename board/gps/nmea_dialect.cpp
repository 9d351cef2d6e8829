#include "nmea_dialect.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <sstream>

#include "nmea_text.h"

namespace gpsboard {

namespace {

// A sentence split into fields (field 0 is the head, "GNGGA"), or nothing when
// it is not a sentence or its checksum is wrong. A sentence without a checksum
// is taken as it is.
struct Sentence {
    std::string talker, type;
    std::vector<std::string> f;
    // Out-of-range fields read as empty, so callers can index short sentences freely. The static
    // string keeps the returned reference valid.
    const std::string &at(size_t i) const {
        static const std::string empty;
        return i < f.size() ? f[i] : empty;
    }
};

bool parse_sentence(const std::string &line, Sentence *s) {
    if (line.size() < 7 || line[0] != '$') {
        return false;
    }
    // One '*' at most, and printable text: a field holding '*', '$' or a control
    // character would go on into the module's sentences and spoil them.
    const size_t star = line.find('*');
    if (star != line.rfind('*') || line.find('$', 1) != std::string::npos) {
        return false;
    }
    for (char c : line) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    std::string body;
    if (star != std::string::npos) {
        if (star + 3 > line.size()) {
            return false;
        }
        char want[3];
        snprintf(want, sizeof want, "%02X", nmea_checksum(line));
        if (strncasecmp(want, line.c_str() + star + 1, 2) != 0) {
            return false;
        }
        body = line.substr(1, star - 1);
    } else {
        body = line.substr(1);
    }
    s->f.clear();
    std::stringstream in(body);
    std::string field;
    while (std::getline(in, field, ',')) {
        s->f.push_back(field);
    }
    if (!body.empty() && body.back() == ',') {
        s->f.push_back("");
    }
    if (s->f.empty() || s->f[0].size() != 5) {
        return false;
    }
    s->talker = s->f[0].substr(0, 2);
    s->type = s->f[0].substr(2);
    return true;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a "\r\n" ending in place, and it is trimmed here along with
        // trailing spaces. Lines left empty are dropped.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// "hhmmss.sss" from "hhmmss" with any fraction; empty when malformed.
std::string module_time(const std::string &t) {
    if (t.size() < 6) {
        return "";
    }
    for (int i = 0; i < 6; ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return "";
        }
    }
    std::string fraction;
    if (t.size() > 6 && t[6] == '.') {
        for (size_t i = 7; i < t.size() && fraction.size() < 3 && isdigit((unsigned char)t[i]);
             ++i) {
            fraction += t[i];
        }
    }
    // Digits past the third are cut, not rounded, so a time never carries into the next second:
    // "123519.9876" gives "123519.987", "123519.5" gives "123519.500" and "123519" gives
    // "123519.000".
    fraction.resize(3, '0');
    return t.substr(0, 6) + "." + fraction;
}

int gga_quality(const std::string &indicator) {
    if (indicator.empty()) {
        return 0;
    }
    switch (atoi(indicator.c_str())) {
        case 1:
            return 1;
        case 2:
        case 3:
        case 4:
        case 5:
            return 2;
        case 6:
            return 6;
        default:
            return 0;
    }
}

// GNS mode letters, one per constellation: the best of them.
int gns_quality(const std::string &mode) {
    int q = 0;
    for (char c : mode) {
        if (c == 'D' || c == 'P' || c == 'R' || c == 'F') {
            q = 2;
        } else if (c == 'A' && q < 2) {
            q = 1;
        } else if (c == 'E' && q == 0) {
            q = 6;
        }
    }
    return q;
}

// The quality of a cycle without GGA or GNS, which say the fix type: a fix
// when the receiver's status (RMC's or GLL's), its mode letter (RMC, GLL, VTG)
// and its GSA do not say otherwise, of the fix type its latest GGA or GNS gave
// (`fixType`, 0 before any), else of the mode letter's, else 1. A receiver
// that sends GGA only every few seconds thus keeps one quality while its fix
// lasts, instead of 1 in the seconds between and the GGA's 2 in its own.
int status_quality(const Sentence *rmc, const Sentence *gll, const Sentence *vtg,
                   const Sentence *gsa, int fixType) {
    const std::string status = rmc ? rmc->at(2) : gll ? gll->at(6) : "";
    if (status != "A") {
        return 0;
    }
    if (gsa && gsa->at(2) == "1") {
        return 0;  // "no fix"
    }
    std::string mode;
    for (const std::string *m : {rmc ? &rmc->at(12) : nullptr, gll ? &gll->at(7) : nullptr,
                                 vtg ? &vtg->at(9) : nullptr}) {
        if (m && mode.empty()) {
            mode = m->substr(0, 1);
        }
    }
    // Not valid, manual and simulated give no fix, estimated dead reckoning (6).
    const int byMode = mode.empty() ? 1 : gns_quality(mode);
    if (byMode != 1 && byMode != 2) {
        return byMode;
    }
    return fixType == 1 || fixType == 2 ? fixType : byMode;
}

// Joins ZDA's day, month and four-digit year into RMC's date form: "04", "07", "2002" gives
// "040702". Only the lengths are checked; any other length gives an empty date.
std::string ddmmyy_of_zda(const Sentence &s) {
    const std::string &d = s.at(2), &m = s.at(3), &y = s.at(4);
    if (d.size() != 2 || m.size() != 2 || y.size() != 4) {
        return "";
    }
    return d + m + y.substr(2);
}

}  // namespace

std::string ModuleDialect::convert_cycle(const std::string &cycle) {
    const Sentence *gga = nullptr, *rmc = nullptr, *vtg = nullptr, *gns = nullptr, *gll = nullptr,
                   *gsa = nullptr;
    std::vector<Sentence> sentences;
    std::string date;
    for (const std::string &line : lines_of(cycle)) {
        Sentence s;
        if (parse_sentence(line, &s)) {
            sentences.push_back(s);
        }
    }
    for (const Sentence &s : sentences) {
        const Sentence **slot = s.type == "GGA"   ? &gga
                                : s.type == "RMC" ? &rmc
                                : s.type == "VTG" ? &vtg
                                : s.type == "GNS" ? &gns
                                : s.type == "GLL" ? &gll
                                : s.type == "GSA" ? &gsa
                                                  : nullptr;
        if (slot && !*slot) {
            *slot = &s;
        }
        if (s.type == "ZDA" && date.empty()) {
            date = ddmmyy_of_zda(s);
        }
    }
    if (rmc && rmc->at(9).size() == 6) {
        date = rmc->at(9);
    }
    if (!date.empty()) {
        date_ = date;
    }

    std::string time;
    for (const Sentence *s : {gga, rmc, gns}) {
        if (s && time.empty()) {
            time = module_time(s->at(1));
        }
    }
    if (time.empty() && gll) {
        time = module_time(gll->at(5));
    }
    if (time.empty()) {
        return "";
    }

    // Position text as the recording has it.
    std::string lat, ns, lon, ew;
    auto take = [&](const Sentence *s, size_t at) {
        if (s && lat.empty() && !s->at(at).empty() && !s->at(at + 2).empty()) {
            lat = s->at(at);
            ns = s->at(at + 1);
            lon = s->at(at + 2);
            ew = s->at(at + 3);
        }
    };
    take(rmc, 3);
    take(gga, 2);
    take(gns, 2);
    take(gll, 1);

    int quality = 0;
    if (gga) {
        quality = gga_quality(gga->at(6));
        fixType_ = quality;
    } else if (gns) {
        quality = gns_quality(gns->at(6));
        fixType_ = quality;
    } else {
        quality = status_quality(rmc, gll, vtg, gsa, fixType_);
    }
    const bool valid = quality == 1 || quality == 2;
    std::string status = rmc ? rmc->at(2) : (valid ? "A" : "V");
    if (status != "A" && status != "V") {
        status = valid ? "A" : "V";
    }

    std::string knots, course;
    if (rmc) {
        knots = rmc->at(7);
        course = rmc->at(8);
    }
    if (vtg) {
        if (course.empty()) {
            course = vtg->at(1);
        }
        if (knots.empty()) {
            knots = vtg->at(5);
        }
        if (knots.empty() && !vtg->at(7).empty()) {
            char text[32];
            snprintf(text, sizeof text, "%.3f", atof(vtg->at(7).c_str()) / 1.852);
            knots = text;
        }
    }
    std::string kmh;
    if (!knots.empty()) {
        char text[32];
        snprintf(text, sizeof text, "%.3f", atof(knots.c_str()) * 1.852);
        kmh = text;
    }

    const Sentence *fix = gga ? gga : gns;
    const std::string sats = fix ? fix->at(7) : "", hdop = fix ? fix->at(8) : "",
                      alt = fix ? fix->at(9) : "", geoid = fix ? fix->at(gga ? 11 : 10) : "";

    std::string out;
    out += nmea_sentence("GPGGA," + time + "," + lat + "," + ns + "," + lon + "," + ew + "," +
                         std::to_string(quality) + "," + sats + "," + hdop + "," + alt + "," +
                         (alt.empty() ? "" : "M") + "," + geoid + "," +
                         (geoid.empty() ? "" : "M") + ",,");
    out += nmea_sentence("GPRMC," + time + "," + status + "," + lat + "," + ns + "," + lon + "," +
                         ew + "," + knots + "," + course + "," + date_ + ",,," +
                         (status == "A" ? "A" : "N"));
    out += nmea_sentence("GPVTG," + course + ",T,,M," + knots + ",N," + kmh + ",K," +
                         (status == "A" ? "A" : "N"));
    return out;
}

std::string nmea_verbatim_problem(const std::vector<std::string> &cycles) {
    // The unit's own reading: "$GP" sentences with a right checksum, a cycle up
    // to each VTG, a fix when its GGA says 1 or 2 and its RMC has valid data with
    // a position for the same moment.
    std::set<std::string> fixTalkers, fixTypes;
    // The gp flags hold for the whole recording and choose the message at the end. ggaQuality,
    // rmcValid and the two times describe the current cycle and are cleared at each VTG, not at
    // each input string.
    bool gpFix = false, gpVtg = false, gpGgaFix = false, gpRmcValid = false, cycleFix = false;
    int ggaQuality = 0;
    std::string ggaTime, rmcTime;
    bool rmcValid = false;
    for (const std::string &cycle : cycles) {
        for (const std::string &line : lines_of(cycle)) {
            Sentence s;
            // parse_sentence accepts a line without a checksum, but here one is required.
            if (!parse_sentence(line, &s) || line.find('*') == std::string::npos) {
                continue;
            }
            // Collected before the talker filter, so the messages can name what other talkers
            // sent.
            if (s.type == "GGA" || s.type == "RMC") {
                fixTalkers.insert("$" + s.talker);
            }
            if (s.type == "GGA") {
                fixTypes.insert(s.at(6).empty() ? "none" : s.at(6));
            }
            if (s.talker != "GP") {
                continue;
            }
            if (s.type == "GGA") {
                gpFix = true;
                const int fix = atoi(s.at(6).c_str());
                ggaQuality = fix == 1 || fix == 2 ? fix : 0;
                gpGgaFix |= ggaQuality != 0;
                ggaTime = module_time(s.at(1));
            } else if (s.type == "RMC") {
                gpFix = true;
                rmcValid = s.at(2) == "A" && !s.at(3).empty() && !s.at(5).empty();
                gpRmcValid |= rmcValid;
                rmcTime = module_time(s.at(1));
            } else if (s.type == "VTG") {
                gpVtg = true;
                // module_time gives both times the same form, so "123519" matches "123519.00". A
                // GGA without a usable time is accepted with any RMC time.
                if (ggaQuality != 0 && rmcValid && (ggaTime.empty() || ggaTime == rmcTime)) {
                    cycleFix = true;
                }
                ggaQuality = 0;
                rmcValid = false;
                ggaTime.clear();
                rmcTime.clear();
            }
        }
    }
    if (cycleFix) {
        return "";
    }
    auto list = [](const std::set<std::string> &items) {
        std::string text;
        for (const std::string &item : items) {
            text += (text.empty() ? "" : ", ") + item;
        }
        return text;
    };
    // The checks run from the most basic lack to the most specific, and the first that applies is
    // reported.
    if (!gpFix) {
        if (fixTalkers.empty()) {
            return "it has no GGA or RMC sentence with a right checksum";
        }
        return "its GGA and RMC sentences come from talker " + list(fixTalkers) +
               ", and the unit reads only $GP";
    }
    if (!gpVtg) {
        return "it has no $GPVTG sentence, which ends each of the unit's update cycles";
    }
    if (!gpGgaFix) {
        return "no $GPGGA sentence reports fix type 1 or 2 (fix types seen: " + list(fixTypes) +
               ")";
    }
    if (!gpRmcValid) {
        return "no $GPRMC sentence has valid data (status A) with a position";
    }
    return "no update cycle (the sentences up to a $GPVTG) holds a GGA fix and a valid RMC of "
           "the same moment";
}

}  // namespace gpsboard
