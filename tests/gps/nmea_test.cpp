// The GPS receiver: checksums, sentence acceptance, GGA and RMC parsing, update
// cycles, the snapshot and its time extrapolation, the status LED and the shell
// command that switches raw sentence logging.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "gps.h"
#include "gps_fakes.h"
#include "modp_atonum.h"

namespace {

using fakes::nmea;

// These bodies carry neither "$" nor checksum; nmea() completes them. Positions are degrees
// followed by minutes: 4807.038 is 48 + 7.038 / 60 = 48.1173, and 01131.000 is 11 + 31 / 60 =
// 11.516667.
const char *kGGA = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
const char *kVTG = "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K";
const char *kGSA = "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1";
const char *kGSV = "GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45";

std::string gga(int fix, const char *lat = "4807.038", const char *time = "123519") {
    // Latitude and time can be set apart from those of the RMC sentence, which lets a test build a
    // cycle whose two sentences disagree.
    return nmea(std::string("GPGGA,") + time + "," + lat + ",N,01131.000,E," +
                std::to_string(fix) + ",08,0.9,545.4,M,46.9,M,,");
}

std::string rmc(const char *time, const char *lat, const char *ns, const char *lon, const char *ew,
                const char *knots, const char *date) {
    // The status is fixed at "A", valid data; tests that need another status build their cycle
    // with epoch().
    return nmea(std::string("GPRMC,") + time + ",A," + lat + "," + ns + "," + lon + "," + ew + "," +
                knots + ",084.4," + date + ",003.1,W");
}

class GpsReceiver : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        // GPS_init puts the shared receiver state back to cold, so a fix from an earlier test
        // cannot leak in. The assertion stops the test if provisioning fails.
        ASSERT_EQ(GPS_init(10, fakes::gpsSerial()), GPS_STATUS_PROVISIONED);
        setGpsDataLogging(false);
    }
    // Feeds the sentences and runs one update. The input must hold exactly one cycle, closed by a
    // VTG sentence, because anything left over would be read by the next call.
    int cycle(const std::string &lines) {
        fakes::gpsInput(lines);
        const int result = GPS_processUpdate(fakes::gpsSerial());
        EXPECT_EQ(fakes::gpsInputLeft(), 0u) << "the cycle should end at the VTG sentence";
        return result;
    }
    int fullCycle(const char *time = "123519.000", const char *date = "230324",
                  const char *lat = "4807.038") {
        // The lat argument reaches the RMC sentence alone, while GGA keeps 4807.038. A test that
        // passes another latitude therefore also shows that the stored position comes from RMC.
        return cycle(gga(1, "4807.038", time) + nmea(kGSA) + nmea(kGSV) +
                     rmc(time, lat, "N", "01131.000", "E", "022.4", date) + nmea(kVTG));
    }
};

TEST(NmeaChecksum, Rules) {
    const std::string good = nmea(kGGA);  // ...*hh\r\n
    const std::string cs = fakes::checksumOf(kGGA);
    // The rows separate what is required, a "*" with two matching digits after it, from what is
    // optional, such as the line end or a single leading "$".
    const struct {
        std::string line;
        int valid;
        const char *why;
    } cases[] = {
        {good, 1, "correct"},
        {"$" + std::string(kGGA) + "*" + cs, 1, "no line end needed"},
        {"$" + std::string(kGGA) + "*" + cs.substr(0, 1), 0, "one digit after *"},
        {"$" + std::string(kGGA) + "*", 0, "nothing after *"},
        {"$" + std::string(kGGA), 0, "no *"},
        {"$" + std::string(kGGA) + "*00\r\n", 0, "wrong checksum"},
        {"$$" + std::string(kGGA) + "*" + cs, 1, "every $ is skipped"},
        {"", 0, "empty"},
        {"*", 0, "only *"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(checksumValid(c.line.c_str(), static_cast<int>(c.line.size())), c.valid) << c.why;
    }
    // The length bounds the scan: the "*" must be among the first len - 1
    // characters and two characters must follow it within len.
    const std::string line = "$" + std::string(kGGA) + "*" + cs;
    // With one character cut off, the "*" and its first digit are still within the length but the
    // second digit is not, so the otherwise correct line is refused.
    EXPECT_EQ(checksumValid(line.c_str(), static_cast<int>(line.size()) - 1), 0);
}

TEST(NmeaChecksum, LongLinesWithDollarsStarsAndTerminatorsAnywhere) {
    // The scan takes eight characters at a time where it can; every position of
    // a '$', a '*' or a terminator relative to those steps, every length bound,
    // must give the answer of the character-by-character rule.
    auto byRule = [](const std::string &line, int len) {
        // This is the plain reference rule: XOR of the characters before the first "*", leaving
        // out each "$". A terminator also stops the scan, and the line then fails because no "*"
        // was reached.
        uint8_t sum = 0;
        int i = 0;
        for (; i < len - 1 && line[i] != '*' && line[i] != '\0'; ++i) {
            if (line[i] != '$') {
                sum ^= static_cast<uint8_t>(line[i]);
            }
        }
        // The length test must come first. It proves that i + 2 lies within the held text before
        // the two digits are read, also for lengths of 0 and 1.
        if (len <= i + 2 || line[i] != '*' || line[i + 1] == '\0' || line[i + 2] == '\0') {
            return 0;
        }
        return modp_xtoc(&line[i + 1]) == sum ? 1 : 0;
    };
    // A fixed seed gives the same lines on each run, so a failure can be repeated.
    uint32_t seed = 7;
    // The generator relies on unsigned wraparound. It returns the upper 16 bits, as the low bits
    // of such a sequence repeat after a short period.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    int valid = 0;
    for (int round = 0; round < 4000; ++round) {
        const size_t bodyLength = next() % 70;
        std::string body;
        for (size_t i = 0; i < bodyLength; ++i) {
            const unsigned r = next() % 40;
            // About one character in 40 is a "$" and one in 40 a "*". Terminators appear just in
            // each fifth round, since one before the first "*" makes the whole line invalid and
            // would leave few valid lines to compare.
            body += r == 0 ? '$' : r == 1 ? '*' : r == 2 && round % 5 == 0 ? '\0' : char('A' + r);
        }
        // The checksum covers the body up to its first "*", where the scan stops. If the body has
        // none, find returns npos and substr takes the whole body.
        std::string line = "$" + body + "*" + fakes::checksumOf(body.substr(0, body.find('*')));
        for (int len = 0; len <= static_cast<int>(line.size()) + 1; ++len) {
            std::string held = line + '\0';  // len may reach the terminator
            const int expected = byRule(held, len);
            ASSERT_EQ(checksumValid(held.c_str(), len), expected) << line << " len " << len;
            valid += expected;
        }
    }
    // Two functions that both answered 0 throughout would agree as well. This minimum proves that
    // the comparison also covered many accepted inputs.
    EXPECT_GT(valid, 1000);
}

TEST(NmeaChecksum, LowerCaseHexReadsAsZeroNibble) {
    // Find sentences whose checksum has a letter digit, and one whose low nibble is 0.
    int letterCases = 0;
    for (int sats = 0; sats < 100 && letterCases < 5; ++sats) {
        const std::string body = "GPGGA,1,2,N,3,E,1," + std::to_string(sats) + ",0.9,5,M,4,M,,";
        const std::string cs = fakes::checksumOf(body);
        // A digit in the low place has no lower-case form, so such a sentence cannot show the
        // effect.
        if (cs[1] < 'A') {
            continue;
        }
        std::string lower = cs;
        // The real low nibble is 10 to 15, but its lower-case letter reads as 0, so the sums
        // differ and the line is refused.
        lower[1] = static_cast<char>(lower[1] - 'A' + 'a');
        const std::string line = "$" + body + "*" + lower + "\r\n";
        EXPECT_EQ(checksumValid(line.c_str(), static_cast<int>(line.size())), 0) << line;
        ++letterCases;
    }
    // Makes sure the loop really found five sentences; otherwise the test could pass without
    // checking anything.
    EXPECT_EQ(letterCases, 5);
    for (int sats = 0; sats < 200; ++sats) {
        const std::string body = "GPGGA,1,2,N,3,E,1," + std::to_string(sats) + ",0.9,5,M,4,M,,";
        const std::string cs = fakes::checksumOf(body);
        if (cs[1] != '0') {
            continue;
        }
        // Here the true low nibble is 0 and the "f" also reads as 0, so the line is accepted
        // although the text differs from the real checksum.
        const std::string line = "$" + body + "*" + cs.substr(0, 1) + "f\r\n";
        EXPECT_EQ(checksumValid(line.c_str(), static_cast<int>(line.size())), 1) << line;
        return;
    }
    FAIL() << "no checksum with a zero low nibble found";
}

TEST_F(GpsReceiver, StartsColdWithEverythingZero) {
    // A large uptime shows that time reads stay at zero before the first fix instead of returning
    // the time since start.
    fakes::ticks = 123456;
    EXPECT_TRUE(isGpsDataCold());
    EXPECT_EQ(GPS_getStatus(), GPS_STATUS_PROVISIONED);
    EXPECT_EQ(GPS_getLatitude(), 0.0f);
    EXPECT_EQ(GPS_getQuality(), GPS_QUALITY_NO_FIX);
    EXPECT_EQ(getLastFix(), 0);
    EXPECT_EQ(getMillisSinceEpoch(), 0);
    EXPECT_EQ(getMillisSinceFirstFix(), 0);
    // Starting from -1 proves that the call writes the output, even when the value it writes is 0.
    tiny_millis_t since = -1;
    EXPECT_EQ(getGeoPointAndMillisSinceFirstFix(&since).latitude, 0.0f);
    EXPECT_EQ(since, 0);
}

TEST_F(GpsReceiver, OneCycleMakesOneFix) {
    fakes::ticks = 1000;
    EXPECT_EQ(fullCycle(), GPS_MSG_SUCCESS);
    EXPECT_FALSE(isGpsDataCold());
    EXPECT_EQ(GPS_getQuality(), GPS_QUALITY_2D);
    EXPECT_NEAR(GPS_getLatitude(), 48.1173f, 1e-5);
    EXPECT_NEAR(GPS_getLongitude(), 11.516667f, 1e-5);
    EXPECT_EQ(GPS_getSatellitesUsedForPosition(), 8);
    EXPECT_FLOAT_EQ(GPS_getDOP(), 0.9f);
    EXPECT_FLOAT_EQ(getAltitude(), 545.4f);
    // The RMC speed is in knots: 22.4 * 1.852 = 41.4848 km/h.
    EXPECT_FLOAT_EQ(getGPSSpeed(), 41.4848f);
    EXPECT_NEAR(getGpsSpeedInMph(), 25.7775f, 1e-4);
    // Milliseconds since the epoch, from the RMC date and time. Taking out the whole days leaves
    // 45319 s, which is 12 h 35 min 19 s.
    EXPECT_EQ(getLastFix(), 1711197319000LL);
    const GpsSnapshot s = getGpsSnapshot();
    // The first fix is its own reference, so its delta is 0 and there is no previous point to
    // report.
    EXPECT_EQ(s.deltaFirstFix, 0);
    EXPECT_EQ(s.previousPoint.latitude, 0.0f);
    // The cycle held a GSA sentence with mode 3, yet the field stays 0: GSA content does not reach
    // the sample.
    EXPECT_EQ(s.sample.fixMode, 0);
}

TEST_F(GpsReceiver, RmcFieldsAndDates) {
    // S and W make the value negative. A two-digit year of 94 is counted in the 2000s, and a zero
    // or empty date gives time 0 while position and speed are still read. Empty coordinates give
    // 0.
    const struct {
        const char *lat, *ns, *lon, *ew, *date;
        float latitude, longitude;
        millis_t time;
    } cases[] = {
        {"4807.038", "N", "01131.000", "E", "230324", 48.1173f, 11.516667f, 1711197319000LL},
        {"4807.038", "S", "01131.000", "W", "230324", -48.1173f, -11.516667f, 1711197319000LL},
        {"4807.038", "N", "01131.000", "E", "230394", 48.1173f, 11.516667f, 3920186119000LL},
        {"4807.038", "N", "01131.000", "E", "000000", 48.1173f, 11.516667f, 0},
        {"4807.038", "N", "01131.000", "E", "", 48.1173f, 11.516667f, 0},
        {"", "", "", "", "230324", 0.0f, 0.0f, 1711197319000LL},
    };
    for (const auto &c : cases) {
        // The string is rebuilt for each case and is not const, so the parser gets its own
        // writable buffer.
        std::string line = rmc("123519.000", c.lat, c.ns, c.lon, c.ew, "022.4", c.date);
        GpsSample sample;
        memset(&sample, 0, sizeof(sample));
        parseRMC(line.data(), &sample);
        EXPECT_NEAR(sample.point.latitude, c.latitude, 1e-5) << c.date << c.ns;
        EXPECT_NEAR(sample.point.longitude, c.longitude, 1e-5) << c.date << c.ew;
        EXPECT_EQ(sample.time, c.time) << c.date;
        EXPECT_FLOAT_EQ(sample.speed, 41.4848f);
    }
}

TEST_F(GpsReceiver, GgaFixIndicator) {
    // Indicators 1 and 2 are the accepted ones. The satellite count is filled in whatever the
    // indicator says, so it must not be used as a sign of a fix.
    const struct {
        int fix;
        GpsSignalQuality quality;
    } cases[] = {{0, GPS_QUALITY_NO_FIX},
                 {1, GPS_QUALITY_2D},
                 {2, GPS_QUALITY_3D},
                 {3, GPS_QUALITY_NO_FIX},
                 {6, GPS_QUALITY_NO_FIX}};
    for (const auto &c : cases) {
        std::string line = gga(c.fix);
        GpsSample sample;
        memset(&sample, 0, sizeof(sample));
        parseGGA(line.data(), &sample);
        EXPECT_EQ(sample.quality, c.quality) << c.fix;
        EXPECT_EQ(sample.satellites, 8);
    }
    // Dead reckoning (6) is no fix: the snapshot does not change.
    EXPECT_EQ(cycle(gga(6) + rmc("123519.000", "4807.038", "N", "01131.000", "E", "1", "230324") +
                    nmea(kVTG)),
              GPS_MSG_SUCCESS);
    EXPECT_TRUE(isGpsDataCold());
    EXPECT_EQ(GPS_getLatitude(), 0.0f);
}

TEST_F(GpsReceiver, ShortSentencesSetFewerFields) {
    // Only the fields before the last comma are handled.
    std::string line = nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08");
    GpsSample sample;
    memset(&sample, 0, sizeof(sample));
    parseGGA(line.data(), &sample);
    EXPECT_EQ(sample.quality, GPS_QUALITY_2D);
    EXPECT_EQ(sample.satellites, 0);  // "08*hh" is the last field
    EXPECT_EQ(sample.DOP, 0.0f);

    // Asks for three characters from index 7, where just "5" is left; the read has to stop at the
    // end of the string.
    EXPECT_EQ(atoiOffsetLenSafe("123519.5", 7, 3), 5);
    EXPECT_EQ(atoiOffsetLenSafe("12", 0, 3), 12);
    EXPECT_EQ(atoiOffsetLenSafe("1", 4, 2), 0);
    EXPECT_EQ(atoiOffsetLenSafe("", 0, 2), 0);
    // The length is capped at three characters, so a request for nine yields 123.
    EXPECT_EQ(atoiOffsetLenSafe("123456", 0, 9), 123);
    // Every short field of digits, signs, spaces and letters, at every offset
    // and length: what modp_atoi makes of the characters taken.
    const char alphabet[] = {'0', '7', '9', '-', ' ', 'x', '.'};
    for (int n = 0; n <= 4; ++n) {
        // There are 7 to the power n fields of length n, which comes to 2801 fields for lengths 0
        // to 4.
        int combinations = 1;
        for (int i = 0; i < n; ++i) {
            combinations *= 7;
        }
        for (int k = 0; k < combinations; ++k) {
            std::string field;
            // Reads k as a base 7 number, lowest digit first, so each k gives a different field.
            // With n = 2, k = 9 has digits 2 and 1 and makes "97".
            for (int i = 0, rest = k; i < n; ++i, rest /= 7) {
                field += alphabet[rest % 7];
            }
            for (int offset = -1; offset <= 5; ++offset) {
                for (int len = -1; len <= 4; ++len) {
                    int expected = 0;
                    // Offsets outside the field and lengths below 1 must give 0. The guard also
                    // protects the reference itself: substr throws for an offset past the end, and
                    // a negative one would turn into a huge size_t.
                    if (offset >= 0 && offset < n && len > 0) {
                        expected = modp_atoi(field.substr(size_t(offset), size_t(len > 3 ? 3 : len)).c_str());
                    }
                    ASSERT_EQ(atoiOffsetLenSafe(field.c_str(), offset, len), expected)
                        << "'" << field << "' " << offset << " " << len;
                }
            }
        }
    }
}

TEST_F(GpsReceiver, BadLinesNeverMakeAFix) {
    const std::string good = gga(1);
    std::string lowerHex;
    {
        // A GGA sentence whose checksum has a letter, written in lower case.
        for (int alt = 0; alt < 100; ++alt) {
            const std::string body =
                "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9," + std::to_string(alt) + ",M,,M,,";
            std::string cs = fakes::checksumOf(body);
            if (cs[1] >= 'A') {
                cs[1] = static_cast<char>(cs[1] - 'A' + 'a');
                lowerHex = "$" + body + "*" + cs + "\r\n";
                break;
            }
        }
    }
    std::string random;
    for (int i = 0; i < 150; ++i) {
        // The multiplier is odd, so the 150 byte values are all different. They include a newline
        // at i = 7 (522 & 0xFF = 10) and a terminator at i = 77, so the noise also breaks lines at
        // odd places.
        random += static_cast<char>((i * 73 + 11) & 0xFF);
    }
    random += "\n";
    const std::string overLong = "$GPGGA," + std::string(300, '1') + "*00\r\n";
    const std::string badLines[] = {
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*00\r\n",  // wrong sum
        lowerHex,
        good.substr(0, 30) + "\r\n",                                            // truncated
        overLong,                                                               // too long
        nmea("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),  // other talker
        nmea("GLGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
        "$GP\n",
        "\r\n",
        random,
        good.substr(1),  // no "$"
    };
    // Apart from its checksum this RMC is complete and valid, so if the check were skipped its
    // position would show up in the results.
    const std::string badRmc =
        "$GPRMC,123519.000,A,4807.038,N,01131.000,E,022.4,084.4,230324,,*00\r\n";
    for (const auto &bad : badLines) {
        // Clearing the log limits the count below to the frames of this case.
        fakes::log.clear();
        EXPECT_EQ(cycle(bad + badRmc + nmea(kVTG)), GPS_MSG_SUCCESS);
        EXPECT_TRUE(isGpsDataCold()) << bad;
        EXPECT_EQ(GPS_getLatitude(), 0.0f) << bad;
        // One entry is due for the bad line and one for the bad RMC. More are allowed, because a
        // bad line can itself split into several frames.
        EXPECT_GE(fakes::logCount("GPS: corrupt frame: "), 2) << bad;
        for (const auto &e : fakes::log) {
            // Line noise is expected in normal use, so no entry may be logged above trace level.
            EXPECT_EQ(e.level, TRACE);
        }
    }
    // Empty fields with a valid checksum are a "fix" at no point and no time: the
    // data stays cold.
    EXPECT_EQ(cycle(nmea("GPGGA,,,,,,1,,,,,,,,") + nmea("GPRMC,,,,,,,,,,,") + nmea(kVTG)),
              GPS_MSG_SUCCESS);
    EXPECT_TRUE(isGpsDataCold());
    EXPECT_EQ(GPS_getLatitude(), 0.0f);
}

TEST_F(GpsReceiver, SentenceTagsAnywhereInTheLineDecideItsKind) {
    // A line is taken for the first of GGA, VTG, GSA/GSV, RMC whose tag (with
    // its comma) appears anywhere in it: a VTG tag ends the cycle, also inside
    // another sentence, and a GGA tag inside a VTG line keeps the cycle going.
    const struct {
        const char *body;
        bool endsCycle;
    } cases[] = {
        {"GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", true},
        {"GPRMC,123519.000,A,4807.038,N,01131.000,E,022.4,084.4,230324,,", false},
        {"GPRMC,123519.000,A,4807.038,N,VTG,01131.000,E", true},
        {"GPGSV,2,1,08,VTG,40,083,46", true},
        {"GPGSA,A,3,04,05,,09,12", false},
        {"GPGSA,A,3,G,04,05", false},
        {"GPVTG,054.7,T,GGA,M,005.5,N", false},
        {"GPXYZ,1,2,VTG,3", true},
        {"GPXYZ,1,2,3", false},
        {"GPVTGX,1,2,3", false},
        {"GPRMCVTG,1,2,3", true},
    };
    for (const auto &c : cases) {
        // The two extra sentences show where the cycle stopped. If the body ended it, GSA and VTG
        // are still unread; if not, the closing VTG uses up the input.
        fakes::gpsInput(nmea(c.body) + nmea(kGSA) + nmea(kVTG));
        EXPECT_EQ(GPS_processUpdate(fakes::gpsSerial()), GPS_MSG_SUCCESS) << c.body;
        EXPECT_EQ(fakes::gpsInputLeft() > 0, c.endsCycle) << c.body;
        // Reads the remaining sentences so that they do not count towards the next case.
        while (fakes::gpsInputLeft() > 0) {
            GPS_processUpdate(fakes::gpsSerial());
        }
    }
}

TEST_F(GpsReceiver, SecondFixMeasuresFromTheFirst) {
    // A tick is 5 ms, so the step to 400 below is one second of uptime, matching the one second
    // between the two fix times.
    fakes::ticks = 200;
    fullCycle("123519.000");
    // Saved before the second cycle, which moves this point into previousPoint.
    const GeoPoint first = getGeoPoint();
    fakes::ticks = 400;
    fullCycle("123520.000", "230324", "4807.100");
    const GpsSnapshot s = getGpsSnapshot();
    EXPECT_EQ(s.deltaFirstFix, 1000);
    EXPECT_EQ(s.previousPoint.latitude, first.latitude);
    EXPECT_EQ(s.previousPoint.longitude, first.longitude);
    EXPECT_NEAR(s.sample.point.latitude, 48.118333f, 1e-5);

    // Between fixes the time runs on from the uptime; cycles without a fix keep it.
    fakes::ticks = 500;
    // 100 ticks after the second fix are 500 ms, added to that fix's time. The time since the
    // first fix is the stored 1000 plus the same 500.
    EXPECT_EQ(getMillisSinceEpoch(), 1711197320000LL + 500);
    EXPECT_EQ(getMillisSinceEpochAsLongLong(), 1711197320000LL + 500);
    EXPECT_EQ(getMillisSinceFirstFix(), 1500);
    // The point and the time since the first fix read together are the two reads.
    tiny_millis_t since = -1;
    const GeoPoint together = getGeoPointAndMillisSinceFirstFix(&since);
    EXPECT_EQ(since, 1500);
    EXPECT_EQ(together.latitude, getGeoPoint().latitude);
    EXPECT_EQ(together.longitude, getGeoPoint().longitude);
    // A lone VTG closes a cycle without a fix. It must not move the time base, so the running time
    // stays at 1500 and the stored delta at 1000.
    cycle(nmea(kVTG));
    EXPECT_EQ(getMillisSinceFirstFix(), 1500);
    EXPECT_EQ(getGpsSnapshot().deltaFirstFix, 1000);

    // Re-initialising makes the receiver cold again.
    GPS_init(10, fakes::gpsSerial());
    EXPECT_TRUE(isGpsDataCold());
    EXPECT_EQ(getMillisSinceEpoch(), 0);
}

TEST_F(GpsReceiver, SnapshotChangesAndReadsAreGuarded) {
    const int before = fakes::criticalEntries;
    fullCycle();
    EXPECT_GT(fakes::criticalEntries, before);
    // A depth of zero shows that each critical section entered was also left.
    EXPECT_EQ(fakes::criticalDepth, 0);
    const int beforeRead = fakes::criticalEntries;
    (void)getGpsSnapshot();
    (void)getMillisSinceEpoch();
    (void)getLastFix();
    tiny_millis_t since = 0;
    (void)getGeoPointAndMillisSinceFirstFix(&since);
    // Four calls make four entries. The combined read uses a single section for point and time, so
    // an update cannot slip in between and pair values from different fixes.
    EXPECT_EQ(fakes::criticalEntries, beforeRead + 4);
    EXPECT_EQ(fakes::criticalDepth, 0);
}

TEST_F(GpsReceiver, StatusLedFlashRates) {
    // Without a fix: lit once every 50 cycles, off at the start of each count.
    for (int i = 1; i <= 50; ++i) {
        cycle(nmea(kVTG));
        // The LED comes on in cycle 50 and goes off when the next count starts, in cycle 51, so it
        // is lit for one cycle.
        EXPECT_EQ(fakes::ledOn[1], i == 50 ? 1 : 0) << i;
    }
    cycle(nmea(kVTG));
    EXPECT_EQ(fakes::ledOn[1], 0);
    // With a fix: once every 5.
    GPS_init(10, fakes::gpsSerial());
    // From here the switch-on events are counted instead of the state: 20 cycles with a fix at one
    // flash per 5 give 4.
    fakes::ledEnables[1] = 0;
    for (int i = 0; i < 20; ++i) {
        fullCycle();
    }
    EXPECT_EQ(fakes::ledEnables[1], 4);
}

TEST_F(GpsReceiver, RawSentenceLogging) {
    setGpsDataLogging(true);
    EXPECT_TRUE(isGpsDataLogging());
    fullCycle();
    EXPECT_TRUE(fakes::logHas("$GPGGA,123519"));
    EXPECT_TRUE(fakes::logHas("$GPVTG,"));
    setGpsDataLogging(false);
    // Drops the sentences logged while the switch was on, which would otherwise make the next
    // check fail.
    fakes::log.clear();
    fullCycle();
    EXPECT_FALSE(fakes::logHas("$GPGGA"));
}

TEST_F(GpsReceiver, LogGpsDataCommand) {
    // The rows run in order and share the logging switch. Both error rows expect true because a
    // wrong argument count leaves the setting from the "yes" row in place; any word tried here
    // other than 0 switches it on.
    const struct {
        std::vector<std::string> words;
        const char *output;
        bool logging;
    } cases[] = {
        {{"logGpsData", "1"},
         "Enabling the printing of raw GPS data to the log.\r\nresult=\"ok\";",
         true},
        {{"logGpsData", "0"},
         "Disabling the printing of raw GPS data to the log.\r\nresult=\"ok\";",
         false},
        {{"logGpsData", "yes"},
         "Enabling the printing of raw GPS data to the log.\r\nresult=\"ok\";",
         true},
        {{"logGpsData"},
         "Must pas one argument only.  Enter 0 to disable, or non-zero to enable\r\n"
         "result=\"error\";code=-1;",
         true},
        {{"logGpsData", "1", "2"},
         "Must pas one argument only.  Enter 0 to disable, or non-zero to enable\r\n"
         "result=\"error\";code=-1;",
         true},
    };
    int flushes = 0;
    for (const auto &c : cases) {
        std::vector<char *> argv;
        // The command takes writable char pointers, so the words are copied from the const case.
        // The copy is complete before any pointer is taken and outlives argv, which keeps the
        // pointers valid.
        std::vector<std::string> words = c.words;
        for (auto &w : words) {
            argv.push_back(w.data());
        }
        fakes::shellOutput().clear();
        LogGpsData(fakes::shellSerial(), static_cast<unsigned int>(argv.size()), argv.data());
        EXPECT_EQ(fakes::shellOutput(), c.output);
        EXPECT_EQ(isGpsDataLogging(), c.logging);
        // Each call flushes its output exactly once, on the error path too.
        EXPECT_EQ(fakes::shellFlushes(), ++flushes);
    }
}

TEST_F(GpsReceiver, TaskIsCreatedAsSpecified) {
    startGPSTask(5, nullptr);
    ASSERT_EQ(fakes::createdTasks.size(), 1u);
    EXPECT_EQ(fakes::createdTasks[0].name, "GPSTask");
    EXPECT_EQ(fakes::createdTasks[0].stackWords, 200);
    EXPECT_EQ(fakes::createdTasks[0].priority, 5u);
}

}  // namespace

namespace {

// One MTK-style cycle at `time` (hhmmss with any fraction) with the RMC status,
// position and date given.
std::string epoch(const char *time, const char *status = "A", const char *lat = "4807.038",
                  const char *date = "230324", int fix = 1) {
    // Both sentences get the same time, so they describe one moment. An empty latitude also
    // empties the longitude, which gives an RMC without a position.
    return gga(fix, lat, time) +
           nmea(std::string("GPRMC,") + time + "," + status + "," + lat + ",N," +
                (lat[0] ? "01131.000" : "") + ",E,022.4,084.4," + date + ",003.1,W") +
           nmea(kVTG);
}

}  // namespace

TEST_F(GpsReceiver, FractionsOfASecondCountByTheirDigits) {
    // The digits after the point are decimal places and not a plain number: "5" is 500 ms and "05"
    // is 50 ms. Digits after the third are cut, so .1259 gives 125, and a missing fraction or
    // field gives 0.
    const struct {
        const char *field;
        int ms;
    } cases[] = {{"123519", 0},      {"123519.", 0},      {"123519.5", 500},
                 {"123519.50", 500}, {"123519.500", 500}, {"123519.05", 50},
                 {"123519.125", 125}, {"123519.1259", 125}, {"", 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(nmeaMilliseconds(c.field), c.ms) << c.field;
    }
    // A 2 Hz receiver with two-decimal times: the second fix is half a second on.
    fullCycle("123519.00");
    fullCycle("123519.50");
    // If "50" were read as a plain number, this fix would be 50 ms after the first instead of 500.
    EXPECT_EQ(getLastFix(), 1711197319500LL);
    EXPECT_EQ(getGpsSnapshot().deltaFirstFix, 500);
}

TEST_F(GpsReceiver, OnlyACycleWithValidDataForOneMomentIsAFix) {
    // Each row fails for one reason alone. The last also checks that nothing is carried over: its
    // GGA has the same moment as the valid RMC of the row before, so a kept RMC would complete a
    // false fix.
    const struct {
        std::string lines;
        const char *why;
    } notFixes[] = {
        {epoch("123519.000", "V"), "void RMC"},
        {epoch("123519.000", "A", ""), "RMC without a position"},
        {gga(1, "4807.038", "123518.000") +
             rmc("123519.000", "4807.038", "N", "01131.000", "E", "022.4", "230324") + nmea(kVTG),
         "GGA of the previous epoch"},
        {gga(1) + nmea(kVTG), "no RMC in the cycle"},
    };
    // The receiver is not reset between rows, so it has to remain cold through all of them.
    for (const auto &c : notFixes) {
        EXPECT_EQ(cycle(c.lines), GPS_MSG_SUCCESS) << c.why;
        EXPECT_TRUE(isGpsDataCold()) << c.why;
        EXPECT_EQ(GPS_getQuality(), GPS_QUALITY_NO_FIX) << c.why;
        EXPECT_EQ(GPS_getLatitude(), 0.0f) << c.why;
    }
    // The same sentences for one moment are a fix; a GGA without a time is
    // taken with the RMC it came with.
    EXPECT_EQ(cycle(epoch("123519.000")), GPS_MSG_SUCCESS);
    EXPECT_EQ(GPS_getQuality(), GPS_QUALITY_2D);
    // Indicator 2 gives the 3D quality, and with the GGA time empty the fix takes its time from
    // the RMC sentence.
    EXPECT_EQ(cycle(gga(2, "4807.100", "") +
                    rmc("123520.000", "4807.100", "N", "01131.000", "E", "022.4", "230324") +
                    nmea(kVTG)),
              GPS_MSG_SUCCESS);
    EXPECT_EQ(GPS_getQuality(), GPS_QUALITY_3D);
    EXPECT_EQ(getLastFix(), 1711197320000LL);
}

TEST_F(GpsReceiver, AFixWithoutADateNeverPutsTheClockBackTo1970) {
    fakes::ticks = 200;
    fullCycle("123519.000");
    fakes::ticks = 220;
    // The second cycle has a valid position but a zero date, which parses to time 0. Storing that
    // as the fix time would throw the clock back.
    EXPECT_EQ(cycle(epoch("123520.000", "A", "4807.100", "000000")), GPS_MSG_SUCCESS);
    EXPECT_EQ(getLastFix(), 1711197319000LL);
    // The clock still runs from the first fix: 20 ticks of 5 ms add 100 ms.
    EXPECT_EQ(getMillisSinceEpoch(), 1711197319000LL + 100);
}

TEST_F(GpsReceiver, ExtrapolatedTimeNeverStepsBackOverALateFix) {
    // 10 Hz fixes, one of them read 18 ms late (ticks are 5 ms): the clock holds
    // rather than stepping back, then runs on from the new fix.
    fakes::ticks = 1000;
    fullCycle("123519.000");
    fakes::ticks = 1000 + 24;  // 120 ms later
    // This read hands out the time of 120 ms, and that is the value later reads must not fall
    // below.
    const millis_t beforeLateFix = getMillisSinceEpoch();
    EXPECT_EQ(beforeLateFix, 1711197319000LL + 120);
    fullCycle("123519.100");
    // The new fix is for 100 ms and no tick has passed since it was read, so plain extrapolation
    // would give 100. The higher value already handed out is returned instead.
    EXPECT_EQ(getMillisSinceEpoch(), beforeLateFix);
    fakes::ticks += 2;
    EXPECT_EQ(getMillisSinceEpoch(), beforeLateFix);  // 110 from the fix: still held
    fakes::ticks += 2;
    // Four ticks after the late fix its own time reaches 100 + 20 = 120 ms, level with the held
    // value, and from there the clock follows the new fix.
    EXPECT_EQ(getMillisSinceEpoch(), 1711197319100LL + 20);
    EXPECT_EQ(getMillisSinceFirstFix(), 120);

    // A jump back of more than a second is a new time from the receiver.
    fullCycle("123510.000");
    EXPECT_EQ(getMillisSinceEpoch(), 1711197310000LL);
}

TEST_F(GpsReceiver, EmptyFieldsKeepTheLastFixsValues) {
    // A first fix gives 8 satellites, HDOP 0.9, 545.4 m and 41.4848 km/h; the
    // second cycle, a second later, leaves some of them empty or out. An empty
    // field is unknown: the fix keeps the last value. A value the receiver
    // gives, 0 included, is taken.
    const struct {
        const char *ggaTail;  // GGA fields from the satellites on
        const char *knots;
        int satellites;
        float dop, altitude, speed;
        const char *what;
    } cases[] = {
        {"07,1.2,550.0,M,46.9,M,,", "010.0", 7, 1.2f, 550.0f, 18.52f, "every field"},
        {",,,M,,M,,", "", 8, 0.9f, 545.4f, 41.4848f, "all four empty"},
        {"00,0.0,0.0,M,46.9,M,,", "000.0", 0, 0.0f, 0.0f, 0.0f, "all four a measured 0"},
        {",1.2,550.0,M,46.9,M,,", "010.0", 8, 1.2f, 550.0f, 18.52f, "no satellites"},
        {"07,,550.0,M,46.9,M,,", "010.0", 7, 0.9f, 550.0f, 18.52f, "no HDOP"},
        {"07,1.2,,M,46.9,M,,", "010.0", 7, 1.2f, 545.4f, 18.52f, "no altitude"},
        {"07,1.2,550.0,M,46.9,M,,", "", 7, 1.2f, 550.0f, 41.4848f, "no speed"},
        {"07", "010.0", 8, 0.9f, 545.4f, 18.52f, "a GGA cut after its fix indicator"},
    };
    for (const auto &c : cases) {
        SetUp();
        fakes::ticks = 200;
        ASSERT_EQ(fullCycle("123519.000"), GPS_MSG_SUCCESS);
        fakes::ticks = 400;
        const std::string lines =
            nmea(std::string("GPGGA,123520.000,4807.100,N,01131.000,E,1,") + c.ggaTail) +
            nmea(std::string("GPRMC,123520.000,A,4807.100,N,01131.000,E,") + c.knots +
                 ",084.4,230324,003.1,W") +
            nmea(kVTG);
        ASSERT_EQ(cycle(lines), GPS_MSG_SUCCESS) << c.what;
        EXPECT_EQ(getLastFix(), 1711197320000LL) << c.what;
        EXPECT_EQ(GPS_getSatellitesUsedForPosition(), c.satellites) << c.what;
        EXPECT_FLOAT_EQ(GPS_getDOP(), c.dop) << c.what;
        EXPECT_FLOAT_EQ(getAltitude(), c.altitude) << c.what;
        EXPECT_FLOAT_EQ(getGPSSpeed(), c.speed) << c.what;
    }
    // Before any fix nothing is known: the first fix's empty fields read 0.
    SetUp();
    ASSERT_EQ(cycle(nmea("GPGGA,123520.000,4807.100,N,01131.000,E,2,,,,M,,M,,") +
                    nmea("GPRMC,123520.000,A,4807.100,N,01131.000,E,,,230324,,") + nmea(kVTG)),
              GPS_MSG_SUCCESS);
    EXPECT_EQ(GPS_getQuality(), GPS_QUALITY_3D);
    EXPECT_EQ(GPS_getSatellitesUsedForPosition(), 0);
    EXPECT_EQ(GPS_getDOP(), 0.0f);
    EXPECT_EQ(getAltitude(), 0.0f);
    EXPECT_EQ(getGPSSpeed(), 0.0f);
    // A cycle without a fix changes nothing, and its values are not kept.
    ASSERT_EQ(cycle(nmea("GPGGA,123521.000,,,,,0,03,9.9,,M,,M,,") +
                    nmea("GPRMC,123521.000,V,,,,,,,230324,,") + nmea(kVTG)),
              GPS_MSG_SUCCESS);
    ASSERT_EQ(cycle(nmea("GPGGA,123522.000,4807.100,N,01131.000,E,1,,,,M,,M,,") +
                    nmea("GPRMC,123522.000,A,4807.100,N,01131.000,E,,,230324,,") + nmea(kVTG)),
              GPS_MSG_SUCCESS);
    EXPECT_EQ(getLastFix(), 1711197322000LL);
    EXPECT_EQ(GPS_getSatellitesUsedForPosition(), 0);
    EXPECT_EQ(GPS_getDOP(), 0.0f);
}
