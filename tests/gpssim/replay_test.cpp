// File replay: splitting a recording into output cycles and pacing them by the
// sentences' own UTC times.
#include <gtest/gtest.h>

#include "gps_replay.h"
#include "gps_sim.h"
#include "nmea_text.h"

using namespace gpsboard;

namespace {

// A recording of `cycles` cycles made by the simulator at `rateHz`.
std::string recording(int rateHz, int cycles) {
    GpsSimOptions o;
    o.rateHz = rateHz;
    GpsSim sim(o);
    std::string text;
    // The simulator counts its cycles from 1, while the replay counts from 0, so replay cycle n
    // holds what sim.cycle(n + 1) sent.
    for (int k = 1; k <= cycles; ++k) {
        text += sim.cycle(uint64_t(k));
    }
    return text;
}

// Stops at the first cycle the replay refuses, so the result is shorter than `count` when a replay
// ends. The tests ask for more cycles than a file holds to tell a replay that ends from one that
// loops. The null argument leaves out the bytes, as only the times matter here.
std::vector<uint64_t> cycle_times(const NmeaReplay &replay, uint64_t count) {
    std::vector<uint64_t> times;
    for (uint64_t n = 0; n < count; ++n) {
        uint64_t at;
        if (!replay.cycle(n, &at, nullptr)) {
            break;
        }
        times.push_back(at);
    }
    return times;
}

}  // namespace

TEST(Replay, RecordingsReplayAtTheirOwnRate) {
    for (int rate : {1, 5, 10}) {
        NmeaReplay replay;
        std::string error;
        ASSERT_TRUE(replay.load_text(recording(rate, 12), &error)) << error;
        ASSERT_EQ(replay.cycles().size(), 12u) << rate;
        const std::vector<uint64_t> times = cycle_times(replay, 20);
        ASSERT_EQ(times.size(), 12u) << "a file that does not loop ends";
        EXPECT_EQ(times[0], kReplayFirstCycleUs);
        for (size_t i = 1; i < times.size(); ++i) {
            // The three rates divide a million exactly, giving gaps of 1000000, 200000 and 100000
            // us, so the comparison needs no tolerance.
            EXPECT_EQ(times[i] - times[i - 1], 1000000u / uint64_t(rate)) << rate << " " << i;
        }
        // Each cycle holds its sentences whole: from GGA to VTG.
        for (const ReplayCycle &c : replay.cycles()) {
            EXPECT_EQ(c.bytes.compare(0, 6, "$GPGGA"), 0);
            EXPECT_NE(c.bytes.find("$GPVTG"), std::string::npos);
        }
    }
}

TEST(Replay, SentencesWithoutTimeStayInTheirCycleAndOddLinesAreHandled) {
    const std::string text =
        "# recorded on a test bench\n"
        "\n"
        "$GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99*30\n"  // before any time: first cycle
        "$GPGGA,235959.000,,,,,0,00,99.99,,M,,M,,*6C\r\n"
        "$GPRMC,235959.000,V,,,,,,,311225,,,N*4B\r\n"
        "$GPVTG,,T,,M,,N,,K,N*2C\r\n"
        "$GPGGA,000000.000,,,,,0,00,99.99,,M,,M,,*6A\r\n"  // midnight: one second on
        "$GPRMC,000000.000,V,,,,,,,010126,,,N*XX\r\n"      // a bad checksum goes as it is
        "$GPGGA,000001.000,,,,,0,00,99.99,,M,,M,,*6B   \r\n"
        "$GPGGA,000000.500,,,,,0,00,99.99,,M,,M,,*6B\r\n"   // back in time: a usual period
        "$GPGGA,003000.000,,,,,0,00,99.99,,M,,M,,*6B\r\n";  // a 30 minute gap: likewise
    NmeaReplay replay;
    std::string error;
    ASSERT_TRUE(replay.load_text(text, &error)) << error;
    ASSERT_EQ(replay.cycles().size(), 5u);
    // The bytes start at the GSA sentence, so neither the "#" line nor the blank line before it
    // was taken into the cycle.
    EXPECT_EQ(replay.cycles()[0].bytes.compare(0, 6, "$GPGSA"), 0);
    EXPECT_NE(replay.cycles()[0].bytes.find("$GPVTG,,T,,M,,N,,K,N*2C\r\n"), std::string::npos);
    // The RMC with the unreadable checksum has to arrive unrepaired, in the cycle of the GGA
    // before it.
    EXPECT_NE(replay.cycles()[1].bytes.find("*XX\r\n"), std::string::npos);
    EXPECT_NE(replay.cycles()[2].bytes.find("*6B\r\n"), std::string::npos) << "trailing blanks go";
    const uint64_t s = 1000000;
    // Taken as plain times of day, 23:59:59 to 00:00:00 is a step of -86399 s. It has to count as
    // one second forward.
    EXPECT_EQ(replay.cycles()[1].offsetUs, 1 * s);
    EXPECT_EQ(replay.cycles()[2].offsetUs, 2 * s);
    // The fourth time lies 0.5 s before the third, and the fifth 1799.5 s after the fourth.
    // Neither step is used as it is: each cycle is placed one usual period, here 1 s, after the
    // one before it.
    EXPECT_EQ(replay.cycles()[3].offsetUs, 3 * s);
    EXPECT_EQ(replay.cycles()[4].offsetUs, 4 * s);
}

TEST(Replay, AFileWithoutTimesIsRefused) {
    NmeaReplay replay;
    std::string error;
    EXPECT_FALSE(replay.load_text("$GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99*30\n", &error));
    EXPECT_FALSE(error.empty());
    // Only the return value is checked from here on, because `error` may still hold the text of
    // the first refusal.
    EXPECT_FALSE(replay.load_text("", &error));
    EXPECT_FALSE(replay.load_file("/nonexistent/gps.nmea", &error));
}

TEST(Replay, LoopingStartsOverOnePeriodAfterTheLastCycle) {
    NmeaReplay replay;
    std::string error;
    ASSERT_TRUE(replay.load_text(recording(5, 10), &error)) << error;
    replay.set_loop(true);
    // Ten cycles of 200 ms. The last one starts only 1.8 s after the first; the pass also includes
    // the period that follows it, so the next pass does not begin on top of the last cycle.
    EXPECT_EQ(replay.pass_us(), 2000000u);
    const std::vector<uint64_t> times = cycle_times(replay, 30);
    ASSERT_EQ(times.size(), 30u);
    // With ten cycles a pass, the steps to i = 10 and i = 20 cross from one pass to the next and
    // must be as long as the others.
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_EQ(times[i] - times[i - 1], 200000u) << i;
    }
    // The second pass is the first moved on by one pass: 2 s.
    uint64_t at;
    std::string first, again;
    ASSERT_TRUE(replay.cycle(3, &at, &first));
    // Cycle numbers run on across passes: 13 is cycle 3 of the second pass. Its bytes differ from
    // the first pass because the sentence times move on too, which keeps UTC from jumping back at
    // the seam.
    ASSERT_TRUE(replay.cycle(13, &at, &again));
    EXPECT_NE(first, again);
    EXPECT_EQ(again, nmea_shift_time(first, 2000));
    const size_t rmc = again.find("$GPRMC");
    ASSERT_NE(rmc, std::string::npos);
    // The time is read from a line that starts with its sentence, hence the cut at "$GPRMC". A
    // missing time would give -1 on both sides and fail, so this also shows that the RMC carries
    // one.
    EXPECT_EQ(nmea_time_of_day_ms(again.substr(rmc)),
              nmea_time_of_day_ms(first.substr(rmc)) + 2000);
}

// The number of decimals is kept: 235959.90 plus 200 ms becomes 000000.10, not 000000.100. Where a
// sentence has a date, passing midnight carries into it, through month and year (311225 to 010126)
// and the leap day (280224 to 290224). Sentences with no time field, or an empty one, come back
// unchanged.
TEST(Replay, ShiftingTimesKeepsFormatsAndMakesChecksumsAgain) {
    struct Case {
        std::string body;  // without checksum
        int64_t shiftMs;
        std::string shifted;
    } cases[] = {
        {"GPGGA,235959.900,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,", 200,
         "GPGGA,000000.100,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"},
        {"GPRMC,235959.90,A,4807.038,N,01131.000,E,022.4,084.4,311225,,,A", 200,
         "GPRMC,000000.10,A,4807.038,N,01131.000,E,022.4,084.4,010126,,,A"},
        {"GPRMC,120000,V,,,,,,,280224,,,N", 86400000, "GPRMC,120000,V,,,,,,,290224,,,N"},
        {"GNGLL,4916.45,N,12311.12,W,225444.5,A", 1500, "GNGLL,4916.45,N,12311.12,W,225446.0,A"},
        {"GPZDA,235959.00,31,12,2025,00,00", 1000, "GPZDA,000000.00,01,01,2026,00,00"},
        {"GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", 1000, "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"},
        {"GPGGA,,,,,,0,00,99.99,,M,,M,,", 1000, "GPGGA,,,,,,0,00,99.99,,M,,M,,"},
    };
    for (const Case &c : cases) {
        // nmea_sentence() adds the checksum on both sides, so equality also proves that the
        // checksum was computed again for the shifted text.
        EXPECT_EQ(nmea_shift_time(nmea_sentence(c.body), c.shiftMs), nmea_sentence(c.shifted))
            << c.body;
    }
    // A sentence with a wrong checksum, and text without a line end, stay as they are.
    const std::string bad = "$GPGGA,120000.000,,,,,0,00,99.99,,M,,M,,*00\r\n";
    EXPECT_EQ(nmea_shift_time(bad, 1000), bad);
    const std::string good = nmea_sentence("GPGGA,120000.000,,,,,0,00,99.99,,M,,M,,");
    // Cutting two characters removes the CR and LF but leaves the checksum. The time still moves
    // on, and no line end is added to the result.
    EXPECT_EQ(nmea_shift_time(good.substr(0, good.size() - 2), 1000),
              nmea_sentence("GPGGA,120001.000,,,,,0,00,99.99,,M,,M,,").substr(0, good.size() - 2));
}

TEST(Replay, AfterAResetTheReplayCarriesOnAtTheUnitTime) {
    NmeaReplay replay;
    std::string error;
    ASSERT_TRUE(replay.load_text(recording(1, 10), &error)) << error;
    // first_cycle_at() gives the first cycle that starts at or after the given time. A cycle due
    // at exactly that time still counts, while one microsecond later the answer is the next one.
    EXPECT_EQ(replay.first_cycle_at(0), 0u);
    EXPECT_EQ(replay.first_cycle_at(kReplayFirstCycleUs), 0u);
    EXPECT_EQ(replay.first_cycle_at(kReplayFirstCycleUs + 1), 1u);
    // At 1 Hz, 3.5 s after the first cycle, cycle 3 has already started, so the replay resumes
    // with cycle 4.
    EXPECT_EQ(replay.first_cycle_at(kReplayFirstCycleUs + 3500000), 4u);
    EXPECT_EQ(replay.first_cycle_at(60000000), 10u) << "past the end: nothing more";
    replay.set_loop(true);
    // One pass is 10 s; at 25.05 s the third pass is under way.
    const uint64_t n = replay.first_cycle_at(25050000);
    uint64_t at;
    ASSERT_TRUE(replay.cycle(n, &at, nullptr));
    EXPECT_EQ(n, 25u);
    EXPECT_EQ(at, 25100000u);
}

// The result is milliseconds since midnight: 12:35:19.250 is 43200 + 2100 + 19.25 s, or 45319250.
// The field depends on the sentence, as GLL has its time after the position. A sentence without a
// time, an empty field, too few digits or an hour of 25 gives -1, which cannot be mistaken for
// midnight, 0.
TEST(NmeaText, TimeOfDayOfTheSentencesThatCarryOne) {
    struct Case {
        const char *line;
        int32_t ms;
    } cases[] = {
        {"$GPGGA,123519.250,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", 45319250},
        {"$GNRMC,000001,A,4807.038,N,01131.000,E,022.4,084.4,230394,,*6A", 1000},
        {"$GPGLL,4916.45,N,12311.12,W,225444,A*31", 82484000},
        {"$GPZDA,201530.00,04,07,2002,00,00*60", 72930000},
        {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48", -1},
        {"$GPGGA,,,,,,0,00,99.99,,M,,M,,*48", -1},
        {"$GPGGA,1235,4807.038,N*00", -1},
        {"$GPGGA,256000.000,,*00", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nmea_time_of_day_ms(c.line), c.ms) << c.line;
    }
}

TEST(NmeaText, SentencesAndDates) {
    EXPECT_EQ(nmea_sentence("GPVTG,,T,,M,,N,,K,N"), "$GPVTG,,T,,M,,N,,K,N*2C\r\n");
    int64_t ms = 0;
    EXPECT_TRUE(parse_utc("2024-03-23T12:35:19", &ms));
    EXPECT_EQ(ms, 1711197319000);
    // The fraction and the final "Z" are both optional, as the call before this one does without
    // them.
    EXPECT_TRUE(parse_utc("2024-02-29T00:00:00.125Z", &ms));
    const UtcTime t = utc_from_ms(ms);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.millisecond, 125);
    // Refused in turn: a day that 2023 does not have, a blank instead of "T" with the seconds left
    // out, and a character after a complete time.
    EXPECT_FALSE(parse_utc("2023-02-29T00:00:00", &ms));
    EXPECT_FALSE(parse_utc("2024-03-23 12:35", &ms));
    EXPECT_FALSE(parse_utc("2024-03-23T12:35:19x", &ms));
}

TEST(NmeaText, AReceiverAtOtherSettingsGetsNoSentence) {
    const std::string cycle = GpsSim(GpsSimOptions()).cycle(20);
    struct Case {
        uint32_t baud;
        unsigned int bits, parity;
        bool clean;
    } cases[] = {
        {38400, 8, 0, true},  {38505, 8, 0, true},  // the nearest divisor of the board's clock
        {37300, 8, 0, true},  {115200, 8, 0, false}, {9600, 8, 0, false},
        {38400, 7, 0, false}, {38400, 8, 1, false},  {0, 8, 0, false},
    };
    for (const Case &c : cases) {
        // A rate slightly off still reads correctly: 38505 is about 0.3% above 38400, and 37300
        // about 3% below. A rate far off, 7 data bits, parity or a rate of 0 spoils the bytes.
        // Their number stays the same either way.
        const std::string got = module_bytes_as_received(cycle, c.baud, c.bits, c.parity);
        ASSERT_EQ(got.size(), cycle.size());
        if (c.clean) {
            EXPECT_EQ(got, cycle) << c.baud;
        } else {
            // Without "$" no sentence can begin and without a newline none can end, so the spoiled
            // bytes cannot pass for a sentence by chance.
            EXPECT_EQ(got.find('$'), std::string::npos) << c.baud;
            EXPECT_EQ(got.find('\n'), std::string::npos) << c.baud;
        }
    }
}

// A receiver's epoch is the burst of sentences of one fix, whatever the other
// sentences' times say: a ZDA two seconds ahead of its GGA and RMC, a GLL that
// writes ".758" where the GGA of the same fix writes ".76"; and a logger that
// starts every line with "$$" is read as a GPS daemon reads it.
TEST(Replay, EpochsAreTheFixSentencesBurstsAndDoubleDollarsAreRead) {
    auto with_sum = [](const std::string &body) { return nmea_sentence(body); };
    std::string zdaAhead, mixedDecimals, doubled;
    for (int i = 0; i < 6; ++i) {
        char t[16], z[16], a[16], b[16];
        snprintf(t, sizeof t, "1200%02d.00", i);
        // The first epoch has GGA and RMC at 12:00:00 and ZDA at 12:00:02. If each change of time
        // opened a new cycle, the ZDA would split off and the count would exceed six.
        snprintf(z, sizeof z, "1200%02d.00", i + 2);
        zdaAhead += with_sum(std::string("GPGGA,") + t + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
        zdaAhead += with_sum(std::string("GPRMC,") + t + ",A,4807.038,N,01131.000,E,022.4,084.4,230324,,,A");
        zdaAhead += with_sum(std::string("GPZDA,") + z + ",23,03,2024,00,00");
        // The GLL comes first in its burst and is 2 ms away from the GGA and RMC that follow, yet
        // must share their cycle.
        snprintf(a, sizeof a, "1200%02d.758", i);
        snprintf(b, sizeof b, "1200%02d.76", i);
        mixedDecimals += with_sum(std::string("GPGLL,4807.038,N,01131.000,E,") + a + ",A,A");
        mixedDecimals += with_sum(std::string("GPGGA,") + b + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
        mixedDecimals += with_sum(std::string("GPRMC,") + b + ",A,4807.038,N,01131.000,E,022.4,084.4,230324,,,A");
        // nmea_sentence() already writes one "$", so this makes the line start with "$$".
        doubled += "$" + with_sum(std::string("GPGGA,") + t + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
        doubled += "$" + with_sum(std::string("GPRMC,") + t + ",A,4807.038,N,01131.000,E,022.4,084.4,230324,,,A");
    }
    for (const std::string *text : {&zdaAhead, &mixedDecimals, &doubled}) {
        NmeaReplay replay;
        std::string error;
        ASSERT_TRUE(replay.load_text(*text, &error)) << error << "\n" << *text;
        ASSERT_EQ(replay.cycles().size(), 6u) << *text;
        const std::vector<uint64_t> times = cycle_times(replay, 10);
        ASSERT_EQ(times.size(), 6u);
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_EQ(times[i] - times[i - 1], 1000000u) << i << "\n" << *text;
        }
        std::string bytes;
        uint64_t at;
        // Cycles count from 0, so cycle 2 is the fix of 12:00:02.
        ASSERT_TRUE(replay.cycle(2, &at, &bytes));
        // The fix of the third second, whole, as the unit's module sends it.
        EXPECT_EQ(bytes.compare(0, 14, "$GPGGA,120002."), 0) << bytes;
        EXPECT_NE(bytes.find(",A,4807.038,N,01131.000,E,022.4,084.4,230324,"), std::string::npos)
            << bytes;
        // None of the three texts contains a VTG, so the replay has to add this sentence itself.
        EXPECT_NE(bytes.find("$GPVTG,"), std::string::npos) << bytes;
    }
}
