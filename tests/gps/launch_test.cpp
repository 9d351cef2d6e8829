// Launch control and track auto-detection.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "auto_track.h"
#include "gps_fakes.h"
#include "launch_control.h"

namespace {

const GeoPoint kStart = {48.0f, 11.0f};

// A point `meters` north of kStart.
GeoPoint north(float meters) {
    // One degree of latitude is taken as 111194.93 m. Near 48 degrees a float steps by about 0.42
    // m, so generated points land on that grid; leave more than this between a test distance and
    // the limit it probes.
    return GeoPoint{kStart.latitude + meters / 111194.93f, kStart.longitude};
}

GpsSnapshot snap(GeoPoint p, float kph, tiny_millis_t t) {
    GpsSnapshot s;
    // Clearing the struct leaves previousPoint and the unset sample fields at zero, so a test
    // depends just on the point, speed and time it passes.
    memset(&s, 0, sizeof(s));
    s.sample.quality = GPS_QUALITY_2D;
    s.sample.point = p;
    s.sample.speed = kph;
    s.deltaFirstFix = t;
    return s;
}

void supply(GeoPoint p, float kph, tiny_millis_t t) {
    const GpsSnapshot s = snap(p, kph, t);
    lc_supplyGpsSnapshot(&s);
}

Track circuitAt(GeoPoint start, int32_t id) {
    Track t;
    memset(&t, 0, sizeof(t));
    t.trackId = id;
    t.track_type = TRACK_TYPE_CIRCUIT;
    t.circuit.startFinish = start;
    return t;
}

// The lc_ calls take no object, so launch state is shared by the whole program and is set up again
// before each test. The track is a member so that its address stays valid for the whole test.
class LaunchControl : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        track = circuitAt(kStart, 7);
        lc_setup(&track, 11.057427f);
    }
    Track track;
};

TEST_F(LaunchControl, StandingStartLaunchesFromTheLastStillMoment) {
    EXPECT_EQ(lc_getLaunchTime(), -1);
    // Approaching from outside the area: nothing happens.
    for (tiny_millis_t t = 9000; t < 10000; t += 100) {
        // The last approach sample, at 9900, is -40 + 900 * 0.03 = -13 m, still outside the 11.06
        // m radius given to lc_setup.
        supply(north(-40.0f + (t - 9000) * 0.03f), 30.0f, t);
        EXPECT_FALSE(lc_is_armed());
    }
    for (tiny_millis_t t = 10000; t < 21500; t += 100) {
        const float kph = t < 20000 ? 0.0f : 12.0f;
        // Movement begins at 20000, which makes 19900 the last sample at zero speed. At 21400 the
        // car is at -2 + 1400 * 0.008 = 9.2 m, still inside and therefore still armed.
        const float meters = t < 20000 ? -2.0f : -2.0f + (t - 20000) * 0.008f;
        supply(north(meters), kph, t);
        EXPECT_TRUE(lc_is_armed()) << t;
        EXPECT_FALSE(lc_hasLaunched());
        EXPECT_EQ(lc_getLaunchTime(), -1);
    }
    supply(north(15.0f), 12.0f, 21500);
    EXPECT_TRUE(lc_hasLaunched());
    EXPECT_FALSE(lc_is_armed());
    EXPECT_EQ(lc_getLaunchTime(), 19900);

    // Once launched, nothing changes until a reset.
    supply(north(0.0f), 0.0f, 30000);
    // This leaves the area a second time after a standstill; without the latch the launch time
    // would become 30000.
    supply(north(50.0f), 0.0f, 30100);
    EXPECT_EQ(lc_getLaunchTime(), 19900);
    lc_reset();
    EXPECT_FALSE(lc_hasLaunched());
    EXPECT_EQ(lc_getLaunchTime(), -1);
    // After a plain reset there is no area: it never arms.
    supply(north(0.0f), 0.0f, 31000);
    EXPECT_FALSE(lc_is_armed());
}

// No sample here has zero speed, so the start time falls back to the first sample inside, -10 m at
// 50000, and not to the last one inside at 50400.
TEST_F(LaunchControl, RollingStartLaunchesFromTheFirstMomentInside) {
    supply(north(-30.0f), 80.0f, 49900);
    supply(north(-10.0f), 80.0f, 50000);
    supply(north(0.0f), 80.0f, 50200);
    supply(north(8.0f), 80.0f, 50400);
    supply(north(20.0f), 80.0f, 50500);
    EXPECT_TRUE(lc_hasLaunched());
    EXPECT_EQ(lc_getLaunchTime(), 50000);
}

TEST_F(LaunchControl, NoStartPointNeverArms) {
    // A start at latitude and longitude zero means the track has none, so even a sample exactly on
    // that point must not arm.
    Track none = circuitAt(GeoPoint{0, 0}, 1);
    lc_setup(&none, 11.0f);
    supply(GeoPoint{0, 0}, 0.0f, 1000);
    supply(north(100.0f), 0.0f, 2000);
    EXPECT_FALSE(lc_is_armed());
    EXPECT_FALSE(lc_hasLaunched());
    // With a radius of zero, a car standing exactly on the start line still does not count as
    // inside.
    lc_setup(&track, 0.0f);
    supply(kStart, 0.0f, 1000);
    EXPECT_FALSE(lc_is_armed());
}

class AutoDetect : public ::testing::Test {
  protected:
    void SetUp() override { fakes::reset(); }
    void store(std::initializer_list<std::pair<float, int32_t>> startsNorth) {
        // Filling restarts at index 0, so the order of the list is the table order. There is no
        // bounds check: keep lists within the table's capacity.
        fakes::tracks.count = 0;
        for (const auto &[meters, id] : startsNorth) {
            fakes::tracks.tracks[fakes::tracks.count++] = circuitAt(north(meters), id);
        }
    }
};

TEST_F(AutoDetect, ChoosesTheNearestStartWithin1000m) {
    // The first two rows swap the table order to show that distance decides. With two starts at
    // 300 m the earlier entry, 21, wins; 1000.5 m is just beyond the limit.
    const struct {
        std::initializer_list<std::pair<float, int32_t>> tracks;
        int32_t chosen;  // 0: none
    } cases[] = {
        {{{900.0f, 11}, {400.0f, 12}}, 12},
        {{{400.0f, 12}, {900.0f, 11}}, 12},
        {{{1000.5f, 11}, {1200.0f, 12}}, 0},
        {{{300.0f, 21}, {300.0f, 22}}, 21},
        {{{0.0f, 5}}, 5},
        {{}, 0},
    };
    for (const auto &c : cases) {
        store(c.tracks);
        fakes::log.clear();
        const GeoPoint here = kStart;
        const Track *found = auto_configure_track(nullptr, &here);
        if (c.chosen == 0) {
            EXPECT_EQ(found, nullptr);
            EXPECT_FALSE(fakes::logHas("tracks: found "));
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->trackId, c.chosen);
            // The line end in the expected text makes the id match in full, so an id that merely
            // begins with the same digits would not pass.
            EXPECT_TRUE(fakes::logHas("tracks: found " + std::to_string(c.chosen) + "\r\n"));
        }
    }
    // Nothing near: the default comes back.
    store({{5000.0f, 3}});
    // The fallback has an id that is not in the table, and the check compares addresses, so the
    // caller must get its own object back.
    Track fallback = circuitAt(kStart, 99);
    const GeoPoint here = kStart;
    EXPECT_EQ(auto_configure_track(&fallback, &here), &fallback);
}

TEST_F(AutoDetect, DamagedCountStaysInsideTheTable) {
    store({{100.0f, 1}});
    // The count claims far more entries than the table holds. The search has to limit it to the
    // table size and still find the entry at index 0.
    fakes::tracks.count = 0xFFFFFFFFu;
    const GeoPoint here = kStart;
    const Track *found = auto_configure_track(nullptr, &here);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->trackId, 1);
}

}  // namespace
