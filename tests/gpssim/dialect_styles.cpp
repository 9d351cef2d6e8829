/*
 * Turns one cycle of the module's NMEA text into what another receiver would send. The cycle is
 * split into lists of fields by sentence type, talker, time, fix and speed are overwritten in
 * copies of those lists, and the lists are joined and wrapped as sentences again. Index 0 of a
 * list holds the sentence name, so the first data field has index 1. Fields are indexed without a
 * length check, so the cycle must carry complete GGA, RMC and VTG sentences, and GSA too for
 * restyle().
 */
#include "dialect_styles.h"

#include <map>
#include <sstream>

#include "nmea_text.h"

using gpsboard::nmea_sentence;

const std::vector<ReceiverStyle> &receiver_styles() {
    // The tests look for each last string inside the text from nmea_verbatim_problem, so it has to
    // stay a literal part of that message.
    static const std::vector<ReceiverStyle> styles = {
        {"multi-GNSS, RMC first", "GN", {"RMC", "VTG", "GGA", "GSA", "GSV", "GLL"}, 2, 5, nullptr,
         false, "talker $GN"},
        {"GPS-only, no VTG", "GP", {"GGA", "GSA", "GSV", "RMC"}, 3, 1, nullptr, false,
         "no $GPVTG"},
        {"multi-GNSS, 10 Hz", "GN", {"RMC", "VTG", "GGA", "GSA"}, 3, 10, nullptr, false,
         "talker $GN"},
        {"whole seconds, no VTG", "GP", {"RMC", "GGA", "GSA"}, 0, 1, nullptr, false, "no $GPVTG"},
        {"RTK fixed", "GN", {"GGA", "RMC", "VTG"}, 2, 10, "4", false, "talker $GN"},
        {"RTK float, GPS talker", "GP", {"GGA", "RMC", "VTG"}, 2, 10, "5", false,
         "fix type 1 or 2"},
        {"RMC before VTG before GGA", "GP", {"RMC", "VTG", "GGA", "GSA", "GSV"}, 2, 1, nullptr,
         false, "same moment"},
        {"speed in km/h only", "GP", {"GGA", "RMC", "VTG"}, 3, 10, nullptr, true, nullptr},
    };
    return styles;
}

namespace {

std::vector<std::string> fields(const std::string &sentence) {
    const size_t star = sentence.rfind('*');
    std::stringstream in(sentence.substr(1, star - 1));
    std::vector<std::string> f;
    std::string field;
    while (std::getline(in, field, ',')) {
        f.push_back(field);
    }
    // getline yields nothing after a trailing comma: "GPVTG,1," would give two fields instead of
    // three and shorten the rejoined sentence.
    if (sentence[star - 1] == ',') {
        f.push_back("");
    }
    return f;
}

std::string join(const std::vector<std::string> &f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        out += (i ? "," : "") + f[i];
    }
    return out;
}

// The module cycle's sentences by type (GSV lines whole, in `gsv`).
std::map<std::string, std::vector<std::string>> by_type(const std::string &moduleCycle,
                                                        std::vector<std::string> *gsv) {
    std::map<std::string, std::vector<std::string>> by;
    std::stringstream in(moduleCycle);
    std::string line;
    while (std::getline(in, line)) {
        // getline removes the '\n' but leaves the '\r'.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (line.size() < 7) {
            continue;
        }
        // Skips '$' and the two-letter talker: "$GPGGA" gives "GGA".
        const std::string type = line.substr(3, 3);
        if (type == "GSV") {
            // A cycle can hold several GSV lines, and a map entry would keep just the last.
            gsv->push_back(line + "\r\n");
        } else {
            by[type] = fields(line);
        }
    }
    return by;
}

}  // namespace

std::string restyle(const ReceiverStyle &style, const std::string &moduleCycle) {
    std::vector<std::string> gsv;
    std::map<std::string, std::vector<std::string>> by = by_type(moduleCycle, &gsv);
    const std::string &t = by["GGA"].size() > 1 ? by["GGA"][1] : by["RMC"][1];
    // Cuts, never rounds: "123519.250" becomes "123519.25" with two decimals (7 + 2 characters)
    // and "123519" with none, where the point goes too.
    const std::string time = style.decimals == 0 ? t.substr(0, 6) : t.substr(0, 7 + style.decimals);
    std::vector<std::string> gga = by["GGA"], rmc = by["RMC"], vtg = by["VTG"], gsa = by["GSA"];
    const std::string head = style.talker;
    gga[0] = head + "GGA";
    gga[1] = time;
    // A cycle without a fix keeps its "0", so the style can't invent a position.
    if (style.fix && gga[6] != "0") {
        gga[6] = style.fix;
    }
    rmc[0] = head + "RMC";
    rmc[1] = time;
    vtg[0] = head + "VTG";
    // Blanks the knots in both sentences; VTG's km/h in field 7 stays.
    if (style.kmhOnly) {
        rmc[7] = "";
        vtg[5] = "";
    }
    gsa[0] = head + "GSA";
    // Built from RMC's position and status, so both sentences agree.
    const std::vector<std::string> gll = {head + "GLL", rmc[3], rmc[4], rmc[5], rmc[6],
                                          time,        rmc[2], rmc[2] == "A" ? "A" : "N"};
    std::string out;
    // Types missing from the order are dropped; GSV lines go out unchanged, with the module's
    // talker.
    for (const std::string &type : style.order) {
        if (type == "GGA") {
            out += nmea_sentence(join(gga));
        } else if (type == "RMC") {
            out += nmea_sentence(join(rmc));
        } else if (type == "VTG") {
            out += nmea_sentence(join(vtg));
        } else if (type == "GSA") {
            out += nmea_sentence(join(gsa));
        } else if (type == "GLL") {
            out += nmea_sentence(join(gll));
        } else if (type == "GSV") {
            for (const std::string &s : gsv) {
                out += s;
            }
        }
    }
    return out;
}

std::string rotating_receiver(const std::string &moduleCycle, uint64_t k) {
    std::vector<std::string> gsv;
    std::map<std::string, std::vector<std::string>> by = by_type(moduleCycle, &gsv);
    std::vector<std::string> gga = by["GGA"], rmc = by["RMC"], vtg = by["VTG"];
    const std::string time = gga[1].substr(0, 9);  // two decimals
    rmc[1] = gga[1] = time;
    // Name plus 11 fields; the mode letter would be index 12, and in VTG index 9.
    rmc.resize(12);  // no mode letter
    vtg.resize(9);
    if (gga[6] != "0") {
        gga[6] = "2";
    }
    const std::string &date = rmc[9];
    const std::vector<std::string> gll = {"GPGLL", rmc[3], rmc[4], rmc[5], rmc[6], time, rmc[2]};
    // RMC's ddmmyy date split up: "230324" gives "23", "03" and "2024".
    const std::vector<std::string> zda = {
        "GPZDA", time, date.substr(0, 2), date.substr(2, 2), "20" + date.substr(4, 2), "00", "00"};
    switch (k % 4) {
        case 0:
        case 2:
            return nmea_sentence(join(rmc));
        case 1:
            return nmea_sentence(join(gll)) + nmea_sentence(join(vtg));
        default:
            return nmea_sentence(join(gga)) + nmea_sentence(join(zda));
    }
}
