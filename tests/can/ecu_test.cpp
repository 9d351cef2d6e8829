// The engine control unit on the bus, and the candump text form.
#include <gtest/gtest.h>

#include <vector>

#include "can_ecu.h"
#include "manual_clock.h"

namespace {

// Builds a service 01 request as an ISO-TP single frame: payload length 2, service, PID, then 0x55
// filling the frame to eight bytes. Only the low byte of pid is kept.
CanFrame request(int pid) {
    CanFrame f;
    f.id = 0x7DF;
    f.dlc = 8;
    const uint8_t bytes[8] = {0x02, 0x01, (uint8_t)pid, 0x55, 0x55, 0x55, 0x55, 0x55};
    for (int i = 0; i < 8; ++i) {
        f.data[i] = bytes[i];
    }
    return f;
}

// Member order matters: bus is given the clock's address, and ecu and tester that of the bus, so
// each must be constructed after what it uses and is destroyed before it.
struct EcuBus : public ::testing::Test {
    ManualClock clock;
    CanBus bus{&clock, 500000};
    CanEcu ecu{&bus};
    CanSender tester{&bus};
    std::vector<std::pair<uint64_t, CanFrame>> seen;
    void SetUp() override {
        // Requests and replies are recorded alike, so with one request sent seen[0] is the
        // tester's frame and seen[1] the answer.
        bus.add_observer([this](const CanFrame &f, uint64_t at, const CanNode *) {
            seen.push_back({at, f});
        });
    }
    std::vector<CanFrame> replies() const {
        std::vector<CanFrame> out;
        for (const auto &s : seen) {
            if (s.second.id == 0x7E8) {
                out.push_back(s.second);
            }
        }
        return out;
    }
};

}  // namespace

TEST_F(EcuBus, AnswersKnownPidsAfterItsDelayAndIgnoresTheRest) {
    ecu.set_value(0x0C, 1726);
    tester.send(request(0x0C));
    clock.advance(5000);
    ASSERT_EQ(2u, seen.size());
    // 1726 rpm goes out in quarter turns: 1726 * 4 = 6904 = 0x1AF8. Length 4 counts 0x41 (service
    // 01 plus 0x40), the PID and the two value bytes; the rest is fill.
    const uint8_t want[8] = {0x04, 0x41, 0x0C, 0x1A, 0xF8, 0x55, 0x55, 0x55};
    EXPECT_EQ(0, memcmp(want, seen[1].second.data, 8));
    EXPECT_EQ(8, seen[1].second.dlc);
    // Request done at 222 us, 1 ms delay, 222 us of reply.
    EXPECT_EQ(seen[0].first + 1000 + 222, seen[1].first);

    ASSERT_TRUE(ecu.apply("delay=40,silent=0x05", nullptr));
    seen.clear();
    tester.send(request(0x05));  // silenced
    tester.send(request(0x1F));  // not known, nothing set
    tester.send(request(0x0D));
    clock.advance(100000);
    ASSERT_EQ(1u, replies().size());
    EXPECT_EQ(0x0D, replies()[0].data[2]);
    EXPECT_EQ(3, replies()[0].data[0]);
    // The count includes requests that got no reply: 0x0C from the start, then the silenced, the
    // unknown and the answered one.
    EXPECT_EQ(4u, ecu.requests());

    ASSERT_TRUE(ecu.apply("0x1F=258,answer=5,ecu=off", nullptr));
    seen.clear();
    tester.send(request(0x1F));
    clock.advance(100000);
    EXPECT_TRUE(replies().empty());
    ASSERT_TRUE(ecu.apply("ecu=on", nullptr));
    tester.send(request(0x1F));
    tester.send(request(0x05));
    clock.advance(100000);
    // seen is not cleared when the ECU comes back, so exactly two replies also show that the
    // request sent while it was off is not answered late.
    ASSERT_EQ(2u, replies().size());
    // 258 = 1 * 256 + 2, sent high byte first.
    EXPECT_EQ(0x01, replies()[0].data[3]);
    EXPECT_EQ(0x02, replies()[0].data[4]);
    // No line of this test sets 0x05, so 90 is the ECU's own starting value; the formula adds 40,
    // giving 130.
    EXPECT_EQ(90 + 40, replies()[1].data[3]);
}

TEST(CanEcuSettings, BadSettingsAreRefused) {
    ManualClock clock;
    CanBus bus{&clock, 500000};
    CanEcu ecu{&bus};
    // The last entry begins with a valid pair, so one bad item is enough to fail the whole list.
    for (const char *bad : {"", "12", "delay=-1", "ecu=maybe", "300=1", "12=x", "silent=256",
                            "0x0C=1726,oops"}) {
        std::string error;
        EXPECT_FALSE(ecu.apply(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// Encoded values convert back to themselves with the service 01 formulas.
TEST(CanEcuEncoding, ValuesRoundTripThroughTheServiceFormulas) {
    // Decoding below truncates, so encode must pick a byte that does not fall short: 50 % at PID
    // 0x04 needs 128 (12800 / 255 = 50), as 127 gives 49. Several rows sit at the end of a range,
    // such as -40 and -100, which are byte 0.
    struct Case {
        int pid;
        int32_t value;
    } cases[] = {{0x04, 50}, {0x04, 100}, {0x05, -40}, {0x05, 50}, {0x06, -100}, {0x07, 5},
                 {0x08, -5}, {0x09, 99},  {0x0A, 300}, {0x0B, 35}, {0x0C, 1726}, {0x0D, 120},
                 {0x0E, -56}, {0x0F, 25}, {0x10, 300}, {0x11, 49}, {0x2F, 1},   {0x5C, 95}};
    for (const Case &c : cases) {
        uint8_t b[2] = {0, 0};
        int count = 0;
        ASSERT_TRUE(CanEcu::encode(c.pid, c.value, b, &count));
        const int32_t A = b[0], B = b[1];
        int32_t back = 0;
        switch (c.pid) {
            case 0x04: case 0x11: case 0x2F: back = A * 100 / 255; break;
            case 0x05: case 0x0F: case 0x5C: back = A - 40; break;
            // Integer form of A * 100 / 128 - 100. The division truncates towards zero, so 5 comes
            // from 135 (700 / 128) and -5 from 121 (-700 / 128).
            case 0x06: case 0x07: case 0x08: case 0x09: back = (A * 100 - 12800) / 128; break;
            case 0x0A: back = A * 3; break;
            case 0x0C: back = (A * 256 + B) / 4; break;
            case 0x0E: back = (A - 128) / 2; break;
            case 0x10: back = (A * 256 + B) / 100; break;
            default: back = A; break;
        }
        EXPECT_EQ(c.value, back) << std::hex << c.pid;
    }
    uint8_t b[2];
    int count;
    EXPECT_FALSE(CanEcu::encode(0x1F, 1, b, &count));
}

TEST(CanEcuVehicle, FollowsTheCar) {
    ManualClock clock;
    CanBus bus{&clock, 500000};
    CanEcu ecu{&bus};
    double kmh = 0, accel = 0;
    ecu.set_vehicle([&](uint64_t, double *s, double *a) {
        *s = kmh;
        *a = accel;
        return true;
    });
    // The engine speeds imply gears: 30 km/h gives 120 rpm per km/h, 100 gives 52, 120 and 150
    // give 40, 200 gives 32. Throttle while moving fits 20 + 20 * accel held within 0 to 100: 1
    // gives 40, 4 gives 100, -6 gives 0.
    struct Case {
        double kmh, accel;
        int32_t rpm, speed, throttle;
    } cases[] = {
        {0, 0, 900, 0, 0}, {30, 4, 3600, 30, 100}, {100, 1, 5200, 100, 40},
        {120, 0, 4800, 120, 20}, {150, 0, 6000, 150, 20}, {200, -6, 6400, 200, 0},
    };
    for (const Case &c : cases) {
        kmh = c.kmh;
        accel = c.accel;
        int32_t v = 0;
        ASSERT_TRUE(ecu.value_of(0x0C, 0, &v));
        EXPECT_EQ(c.rpm, v) << c.kmh;
        ASSERT_TRUE(ecu.value_of(0x0D, 0, &v));
        EXPECT_EQ(c.speed, v);
        ASSERT_TRUE(ecu.value_of(0x11, 0, &v));
        EXPECT_EQ(c.throttle, v);
    }
    // The callback still reports 200 km/h from the last row, so 7 can only come from the explicit
    // value.
    ecu.set_value(0x0D, 7);
    int32_t v = 0;
    ASSERT_TRUE(ecu.value_of(0x0D, 0, &v));
    EXPECT_EQ(7, v) << "a value set explicitly wins";
}

TEST(Candump, LinesRoundTripAndBadOnesAreRefused) {
    // Three identifier digits mean a standard frame and eight an extended one. The _C suffix
    // carries a raw DLC above 8, so dlc is 12 while the line holds eight data bytes; with fewer
    // bytes the suffix is refused below.
    struct Case {
        const char *line;
        uint64_t us;
        uint32_t id;
        bool ext, remote;
        int dlc;
    } cases[] = {
        {"(0000000012.345678) can0 7DF#02010C5555555555", 12345678, 0x7DF, false, false, 8},
        {"(0000000000.000001) vcan1 18DAF110#0441", 1, 0x18DAF110, true, false, 2},
        {"(0000000001.000000) can0 123#R", 1000000, 0x123, false, true, 0},
        {"(0000000001.000000) can0 7E8#", 1000000, 0x7E8, false, false, 0},
        {"(0000000001.000000) can0 7E8#0102030405060708_C", 1000000, 0x7E8, false, false, 12},
    };
    for (const Case &c : cases) {
        uint64_t us = 0;
        std::string iface;
        CanFrame f;
        ASSERT_TRUE(candump_parse_line(c.line, &us, &iface, &f)) << c.line;
        EXPECT_EQ(c.us, us);
        EXPECT_EQ(c.id, f.id);
        EXPECT_EQ(c.ext, f.extended);
        EXPECT_EQ(c.remote, f.remote);
        EXPECT_EQ(c.dlc, f.dlc);
        EXPECT_EQ(c.line, candump_line(us, iface, f));
    }
    uint64_t us;
    std::string iface;
    CanFrame f;
    EXPECT_TRUE(candump_parse_line("(1700000000.123456) can0 7df#0201 T", &us, &iface, &f));
    for (const char *bad : {"", "(1.000000)can0 123#00",
                            "(1.000000) can0 123#0", "(1.000000) can0 123#001122334455667788",
                            "(1.000000) can0 12G#00", "(1.000000) can0 #00",
                            "(1.000000) can0 123456789#00", "(x.000000) can0 123#00",
                            "(1.000000) can0 7E8#0102_C"}) {
        EXPECT_FALSE(candump_parse_line(bad, &us, &iface, &f)) << bad;
    }
}

// Fractions are padded or cut to microseconds: .24 is 240000, .123456789 is 123456. More than
// three identifier digits make a frame extended, so 1ABCD is accepted while 800, three digits but
// above 0x7FF, is bad.
TEST(Candump, EveryFormTheCanUtilitiesWriteIsRead) {
    // What candump, log2asc and canplayer write and take besides the unit's own
    // form; the line number of a bad one is the caller's to report.
    struct Case {
        const char *line;
        // For FD, XL and error frames the rows check only the kind, time and interface; their
        // identifier and length columns are filler.
        CanTextKind kind;
        uint64_t us;
        uint32_t id;
        bool ext, remote;
        int dlc;
        const char *text;  // the frame as the unit writes it again
    } cases[] = {
        {"(1436509052.249713) can0 123#11.22.33", CanTextKind::Frame, 1436509052249713, 0x123,
         false, false, 3, "123#112233"},
        {"(1436509052.24) can0 123#R5", CanTextKind::Frame, 1436509052240000, 0x123, false, true,
         5, "123#R5"},
        {"(1.5) can0 123#00", CanTextKind::Frame, 1500000, 0x123, false, false, 1, "123#00"},
        {"(1.123456789) can0 1F#0102", CanTextKind::Frame, 1123456, 0x1F, false, false, 2,
         "01F#0102"},
        {"(1.000000) can0 1ABCD#01.02.03.04.05.06.07.08_F", CanTextKind::Frame, 1000000, 0x1ABCD,
         true, false, 15, "0001ABCD#0102030405060708_F"},
        {"(1.000000) can0 7FF#r", CanTextKind::Frame, 1000000, 0x7FF, false, true, 0, "7FF#R"},
        {"(1.000000) can0 123##1112233", CanTextKind::FdFrame, 1000000, 0, false, false, 0, ""},
        {"(1.000000) can0 18DAF110##0", CanTextKind::FdFrame, 1000000, 0, false, false, 0, ""},
        {"(1.000000) can0 20000080#0000000000000000", CanTextKind::ErrorFrame, 1000000, 0, false,
         false, 0, ""},
        {"(1.000000) can0 242#81:00:12345678#11223344", CanTextKind::XlFrame, 1000000, 0, false,
         false, 0, ""},
        // Cut by the end of a recording, an impossible identifier, others.
        {"(1436509053.1", CanTextKind::Bad, 0, 0, false, false, 0, ""},
        {"(1436509053.100000) can0 123#112", CanTextKind::Bad, 0, 0, false, false, 0, ""},
        {"(1436509053.100000) can0 123##", CanTextKind::Bad, 0, 0, false, false, 0, ""},
        {"(1.000000) can0 800#11", CanTextKind::Bad, 0, 0, false, false, 0, ""},
        {"(1.000000) can0 123#R9", CanTextKind::Bad, 0, 0, false, false, 0, ""},
        {"(1.000000) can0 123#11..22", CanTextKind::Bad, 0, 0, false, false, 0, ""},
        {"(1.000000) can0 123#11.", CanTextKind::Bad, 0, 0, false, false, 0, ""},
        {"(1.000000) can0 40000000#00", CanTextKind::Bad, 0, 0, false, false, 0, ""},
        {"(1.) can0 123#00", CanTextKind::Bad, 0, 0, false, false, 0, ""},
    };
    for (const Case &c : cases) {
        uint64_t us = 0;
        std::string iface, why;
        CanFrame f;
        ASSERT_EQ(c.kind, candump_read_line(c.line, &us, &iface, &f, &why)) << c.line;
        // candump_parse_line must accept exactly the lines that are read as Frame.
        EXPECT_EQ(c.kind == CanTextKind::Frame, candump_parse_line(c.line, &us, &iface, &f))
            << c.line;
        if (c.kind == CanTextKind::Bad) {
            EXPECT_FALSE(why.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(c.us, us) << c.line;
        EXPECT_EQ("can0", iface);
        if (c.kind == CanTextKind::Frame) {
            EXPECT_EQ(c.id, f.id) << c.line;
            EXPECT_EQ(c.ext, f.extended) << c.line;
            EXPECT_EQ(c.remote, f.remote) << c.line;
            EXPECT_EQ(c.dlc, f.dlc) << c.line;
            EXPECT_EQ(c.text, can_frame_text(f)) << c.line;
        }
    }
}
