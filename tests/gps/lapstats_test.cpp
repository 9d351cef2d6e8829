// Lap statistics over synthetic drives: a standing start and laps around a small
// circuit with two sectors, a stage timed from the launch, the finish and sector
// rules, auto-detection through the set-up, and the derived radii.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "gps_fakes.h"
#include "lap_stats.h"
#include "launch_control.h"
#include "predictive_timer.h"

namespace {

const double kMetersPerDegree = 111194.93;
const GeoPoint kCentre = {48.0f, 11.0f};
const double kRadius = 200.0;  // circuit radius, m
const double kLapLength = 2 * M_PI * kRadius;
const millis_t kUtcBase = 1711197319000LL;

GeoPoint offset(GeoPoint from, double northM, double eastM) {
    const double lat = from.latitude + northM / kMetersPerDegree;
    const double lon =
        from.longitude + eastM / (kMetersPerDegree * cos(from.latitude * M_PI / 180.0));
    return GeoPoint{static_cast<float>(lat), static_cast<float>(lon)};
}

// The circuit: a circle around kCentre, start/finish at its north end, driven
// clockwise; `s` is the distance along it from the start/finish line.
GeoPoint onCircuit(double s) {
    const double theta = s / kRadius;
    return offset(kCentre, kRadius * cos(theta), kRadius * sin(theta));
}

class LapStats : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        GPS_init(10, fakes::gpsSerial());
        lc_reset();
        lapStats_init();
        lapstats_config_changed();  // the status survives lapStats_init
        fakes::config.LapConfigs.sectorTimeCfg.sampleRate = 20;
        useCircuit(true);
    }
    void useCircuit(bool withSectors) {
        Track &t = fakes::config.TrackConfigs.track;
        memset(&t, 0, sizeof(t));
        t.trackId = 42;
        t.track_type = TRACK_TYPE_CIRCUIT;
        t.circuit.startFinish = onCircuit(0);
        if (withSectors) {
            t.circuit.sectors[0] = onCircuit(kLapLength / 3);
            t.circuit.sectors[1] = onCircuit(2 * kLapLength / 3);
        }
    }
    // One GPS fix at `t` ms after the first, handed to the lap statistics as the
    // GPS task does.
    void update(GeoPoint p, float kph) {
        GpsSample sample;
        memset(&sample, 0, sizeof(sample));
        sample.quality = GPS_QUALITY_2D;
        sample.point = p;
        sample.speed = kph;
        sample.time = kUtcBase + timeJump + now;
        fakes::ticks = static_cast<uint32_t>(now / 5);
        GPS_sample_update(&sample);
        const GpsSnapshot snapshot = getGpsSnapshot();
        if (checkDelta) {
            ASSERT_EQ(snapshot.deltaFirstFix,
                      static_cast<tiny_millis_t>(static_cast<uint32_t>(timeJump + now)));
        }
        lapstats_processUpdate(&snapshot);
        now += 100;
    }
    // Approach the start at 10 m/s from s = -100 m, stand at s = -3 m for 3 s,
    // then drive off at `kph`; returns the time of the last standing update.
    tiny_millis_t standingStart(double &s, double (*path)(double), float kph) {
        (void)path;
        for (s = -100; s < -3; s += 1.0) {
            update(position(s), 36.0f);
        }
        s = -3;
        tiny_millis_t lastStill = 0;
        for (int i = 0; i < 30; ++i) {
            lastStill = now;
            update(position(s), 0.0f);
        }
        stepMeters = kph / 3.6 / 10.0;
        driveKph = kph;
        return lastStill;
    }
    void step(double &s) {
        s += stepMeters;
        update(position(s), driveKph);
    }
    virtual GeoPoint position(double s) { return onCircuit(s); }

    tiny_millis_t now = 0;
    // Added to the UTC time of every fix after the first.
    millis_t timeJump = 0;
    // Whether the time since the first fix must be exactly timeJump + now.
    bool checkDelta = true;
    double stepMeters = 2.5;
    float driveKph = 90.0f;
};

TEST_F(LapStats, Radii) {
    EXPECT_NEAR(degrees_to_meters(0.0001f), 11.057427f, 1e-5);
    EXPECT_NEAR(degrees_to_meters(0.0001f) * TRIGGER_RADIUS_FACTOR, 33.17228f, 1e-4);
    lapstats_reset_distance();
    EXPECT_EQ(getLapDistanceInMiles(), 0.0f);
}

TEST_F(LapStats, ColdDataIsIgnoredAndTheFirstFixOnlyConfigures) {
    GpsSnapshot cold;
    memset(&cold, 0, sizeof(cold));
    cold.sample.point = onCircuit(-50);
    lapstats_processUpdate(&cold);
    EXPECT_EQ(lapstats_get_track_status(), TRACK_STATUS_WAITING_TO_CONFIG);
    EXPECT_EQ(lapstats_get_selected_track_id(), 0);

    update(onCircuit(-3), 0.0f);
    EXPECT_EQ(lapstats_get_track_status(), TRACK_STATUS_FIXED_CONFIG);
    EXPECT_TRUE(fakes::logHas("track: using fixed config"));
    EXPECT_EQ(lapstats_get_selected_track_id(), 42);
    // The configuring update did no timing: launch control has not seen it.
    EXPECT_FALSE(lc_is_armed());
    update(onCircuit(-3), 0.0f);
    EXPECT_EQ(getSector(), -1);
    EXPECT_FALSE(lapstats_lap_in_progress());
}

TEST_F(LapStats, CircuitFromAStandingStart) {
    double s;
    const tiny_millis_t launch = standingStart(s, nullptr, 90.0f);
    EXPECT_TRUE(lc_is_armed());
    EXPECT_FALSE(lapstats_lap_in_progress());

    // Lap 1 starts, timed from the launch, once the car leaves the start circle.
    while (!lapstats_lap_in_progress()) {
        step(s);
        ASSERT_LT(s, 20.0);
    }
    const GeoPoint start = onCircuit(0);
    const GeoPoint here = onCircuit(s);
    EXPECT_GT(distPythag(&start, &here), degrees_to_meters(0.0001f));
    EXPECT_EQ(lapstats_current_lap(), 1);
    EXPECT_EQ(getLapCount(), 0);
    EXPECT_EQ(getSector(), 0);
    EXPECT_FLOAT_EQ(getLapDistance(), distPythag(&start, &here) / 1000.0f);
    EXPECT_TRUE(fakes::logHas("Start lap w/launch 0\r\n"));
    step(s);
    EXPECT_EQ(lapstats_elapsed_time_minutes(), tinyMillisToMinutes(now - 100 - launch));

    // Lap 1 to its finish, watching the sectors.
    std::vector<int> sectorsSeen;
    tiny_millis_t sectorSum = 0;
    int sector = getSector();
    while (getLapCount() == 0) {
        step(s);
        ASSERT_LT(s, kLapLength + 20);
        if (getSector() != sector) {
            sector = getSector();
            sectorsSeen.push_back(sector);
            sectorSum += getLastSectorTime();
        }
    }
    const tiny_millis_t finishTime = now - 100;
    EXPECT_EQ(sectorsSeen, (std::vector<int>{1, 2, 0}));  // 3 then the new lap's 0
    EXPECT_EQ(sectorSum, finishTime - launch);
    EXPECT_EQ(getLastLapTime(), finishTime - launch);
    EXPECT_FLOAT_EQ(getLastLapTimeInMinutes(), tinyMillisToMinutes(finishTime - launch));
    EXPECT_TRUE(fakes::logHas("Finished Lap 0\r\n"));
    EXPECT_TRUE(fakes::logHas("Sector boundary 2\r\n"));
    // The next lap starts in the same update, from zero distance.
    EXPECT_TRUE(fakes::logHas("Start Lap 1\r\n"));
    EXPECT_TRUE(lapstats_lap_in_progress());
    EXPECT_EQ(lapstats_current_lap(), 2);
    EXPECT_EQ(getSector(), 0);
    EXPECT_EQ(getLapDistance(), 0.0f);

    // Lap 2: a flying lap, predicted from lap 1's trace.
    const double lap2Start = s;
    float maxDistance = 0;
    tiny_millis_t predictedHalfway = 0;
    sectorSum = 0;
    sector = getSector();
    while (getLapCount() == 1) {
        step(s);
        ASSERT_LT(s, lap2Start + kLapLength + 20);
        if (getLapCount() == 1) {
            maxDistance = std::max(maxDistance, getLapDistance());
        }
        if (getSector() != sector) {
            sector = getSector();
            sectorSum += getLastSectorTime();
        }
        if (predictedHalfway == 0 && s > lap2Start + kLapLength / 2) {
            const GeoPoint p = onCircuit(s);
            predictedHalfway = getPredictedTime(&p, now - 100);
        }
    }
    const tiny_millis_t lap2 = getLastLapTime();
    EXPECT_NEAR(lap2, kLapLength / 25.0 * 1000, 150);
    EXPECT_EQ(sectorSum, lap2);
    EXPECT_NEAR(maxDistance, kLapLength / 1000, 0.01);
    EXPECT_NEAR(predictedHalfway, lap2, 300);
    // The launched lap is timed from the launch a few meters before the line and
    // ends at the edge of the finish circle, so it is the shorter one here.
    EXPECT_EQ(pt_getFastLapTime(), std::min(lap2, finishTime - launch));
    EXPECT_EQ(lapstats_current_lap(), 3);
    EXPECT_EQ(getLapCount(), 2);
}

TEST_F(LapStats, NoFinishWithoutLeavingTheTriggerCircle) {
    double s;
    standingStart(s, nullptr, 36.0f);
    while (!lapstats_lap_in_progress()) {
        step(s);
    }
    // Back into the finish circle, never more than the trigger radius away.
    for (; s > -5; s -= 1.0) {
        update(onCircuit(s), 10.0f);
    }
    EXPECT_EQ(getLapCount(), 0);
    EXPECT_TRUE(lapstats_lap_in_progress());
    // Out beyond the trigger radius and back: now it finishes.
    for (; s < 40; s += 1.0) {
        update(onCircuit(s), 10.0f);
    }
    for (; s > 0; s -= 1.0) {
        update(onCircuit(s), 10.0f);
    }
    EXPECT_EQ(getLapCount(), 1);
}

TEST_F(LapStats, SectorChannelOffKeepsTheSectorAtZero) {
    fakes::config.LapConfigs.sectorTimeCfg.sampleRate = 0;
    double s;
    standingStart(s, nullptr, 90.0f);
    EXPECT_EQ(getSector(), -1);
    while (getLapCount() < 1) {
        step(s);
        if (lapstats_lap_in_progress()) {
            EXPECT_EQ(getSector(), 0);
        }
    }
    EXPECT_EQ(getLastSectorTime(), 0);
}

// Sectors come from sector points alone: without any, the laps are timed while
// the sector stays 0 with no sector time, however many updates the car spends
// in the start/finish circle.
TEST_F(LapStats, WithoutSectorPointsTheSectorStaysZero) {
    useCircuit(false);
    double s;
    standingStart(s, nullptr, 90.0f);
    tiny_millis_t lapStart = -1;
    std::vector<tiny_millis_t> laps;
    while (getLapCount() < 3) {
        // Slowly through the line's circle: some 40 updates inside it a lap.
        const double along = fmod(s + kLapLength, kLapLength);
        stepMeters = along < 15 || along > kLapLength - 15 ? 0.5 : 2.5;
        const int before = getLapCount();
        step(s);
        ASSERT_LT(s, 4 * kLapLength);
        if (lapstats_lap_in_progress()) {
            ASSERT_EQ(getSector(), 0) << "at " << s << " m";
            if (lapStart < 0) {
                lapStart = now - 100;
            }
        }
        if (getLapCount() != before) {
            laps.push_back(getLastLapTime());
        }
        ASSERT_EQ(getLastSectorTime(), 0) << "at " << s << " m";
    }
    EXPECT_FALSE(fakes::logHas("Sector boundary"));
    // Flying laps: 30 m at 0.5 m and the rest at 2.5 m an update.
    ASSERT_EQ(laps.size(), 3u);
    const double flyingMs = (30 / 0.5 + (kLapLength - 30) / 2.5) * 100;
    EXPECT_NEAR(laps[1], flyingMs, 300);
    EXPECT_NEAR(laps[2], flyingMs, 300);
}

TEST_F(LapStats, TrackWithoutStartOrFinishNeverTimes) {
    memset(&fakes::config.TrackConfigs.track, 0, sizeof(Track));
    fakes::config.TrackConfigs.track.trackId = 9;
    double s;
    standingStart(s, nullptr, 90.0f);
    for (int i = 0; i < 600; ++i) {
        step(s);
    }
    EXPECT_EQ(lapstats_get_track_status(), TRACK_STATUS_FIXED_CONFIG);
    EXPECT_EQ(lapstats_get_selected_track_id(), 9);
    EXPECT_FALSE(lapstats_lap_in_progress());
    EXPECT_EQ(getLapDistance(), 0.0f);
    EXPECT_EQ(pt_getBufferIndex(), 0);
}

// About 24.8 days after the first fix (or after a jump in the GPS time) the
// 32-bit time since the first fix wraps; a lap timed across the wrap keeps its
// true lap, sector and elapsed times.
TEST_F(LapStats, LapTimedAcrossTheWrapOfTheTimeSinceTheFirstFix) {
    update(onCircuit(-150), 36.0f);  // the first fix configures the track
    // The wrap comes 30 s after this, in the middle of lap 1.
    timeJump = 0x80000000LL - 30000 - now;
    double s;
    const tiny_millis_t launch = standingStart(s, nullptr, 90.0f);
    while (!lapstats_lap_in_progress()) {
        step(s);
        ASSERT_LT(s, 20.0);
    }
    tiny_millis_t sectorSum = 0;
    int sector = getSector();
    while (getLapCount() == 0) {
        step(s);
        ASSERT_LT(s, kLapLength + 20);
        if (getSector() != sector) {
            sector = getSector();
            sectorSum += getLastSectorTime();
        }
        if (getLapCount() == 0) {
            ASSERT_EQ(lapstats_elapsed_time_minutes(), tinyMillisToMinutes(now - 100 - launch))
                << "at " << now;
        }
    }
    const tiny_millis_t finishTime = now - 100;
    EXPECT_GT(finishTime + timeJump, 0x80000000LL);  // the finish came after the wrap
    EXPECT_EQ(getLastLapTime(), finishTime - launch);
    EXPECT_EQ(sectorSum, finishTime - launch);
    EXPECT_EQ(pt_getFastLapTime(), finishTime - launch);
}

// A cycle without a fix hands the unchanged snapshot to the lap statistics
// again: its segment counts once, so missed fixes (here every fourth, and the
// one after the finishing update) leave the lap distance the distance driven.
// Laps go on being timed whatever the receiver's clock does: a step back of 52
// minutes in the middle of lap 2 (a receiver restarted, a recording's next
// session), or the time since the first fix wrapping past 2^31 ms before the
// start (24.8 days, or a jump forward). Every lap after the first is a flying
// lap of the same length and pace.
TEST_F(LapStats, LapsAreTimedAcrossAStepBackOfTheClockAndTheWrap) {
    struct Case {
        const char *what;
        millis_t jumpMs;
        bool beforeTheStart;
    } cases[] = {
        {"step back mid-lap", -52 * 60000LL, false},
        {"wrap before the start", 0x80000000LL - 10000, true},
    };
    for (const Case &c : cases) {
        SetUp();
        now = 0;
        timeJump = 0;
        checkDelta = !(c.jumpMs < 0);
        update(onCircuit(-150), 36.0f);  // the first fix configures the track
        if (c.beforeTheStart) {
            timeJump = c.jumpMs - now;
        }
        double s;
        standingStart(s, nullptr, 90.0f);
        while (getLapCount() < 1) {
            step(s);
            ASSERT_LT(s, 2 * kLapLength) << c.what;
        }
        const double lap2Start = s;
        std::vector<tiny_millis_t> laps;
        while (getLapCount() < 4) {
            if (!c.beforeTheStart && s > lap2Start + kLapLength / 2) {
                timeJump = c.jumpMs;
            }
            const int before = getLapCount();
            step(s);
            ASSERT_LT(s, 5 * kLapLength) << c.what;
            ASSERT_TRUE(lapstats_lap_in_progress()) << c.what << " at " << s << " m";
            ASSERT_GE(lapstats_elapsed_time_minutes(), 0.0f) << c.what << " at " << s << " m";
            if (getLapCount() != before) {
                laps.push_back(getLastLapTime());
            }
        }
        const double flyingMs = kLapLength / 2.5 * 100;
        ASSERT_EQ(laps.size(), 3u) << c.what;
        for (tiny_millis_t lap : laps) {
            EXPECT_NEAR(lap, flyingMs, 250) << c.what;
        }
        EXPECT_EQ(lapstats_current_lap(), 5) << c.what;
    }
}

TEST_F(LapStats, CyclesWithoutAFixDoNotCountTheLastSegmentAgain) {
    double s;
    standingStart(s, nullptr, 90.0f);
    auto cycleWithoutFix = [&] {
        const GpsSnapshot unchanged = getGpsSnapshot();
        lapstats_processUpdate(&unchanged);
        now += 100;
    };
    float maxDistance = 0;
    int cycles = 0;
    while (getLapCount() < 2) {
        const int count = getLapCount();
        step(s);
        ASSERT_LT(s, 2 * kLapLength + 20);
        if (getLapCount() != count) {
            cycleWithoutFix();
            // The new lap counts from the finishing update's position on.
            EXPECT_EQ(getLapDistance(), 0.0f);
        } else if (++cycles % 4 == 0) {
            cycleWithoutFix();
        }
        if (getLapCount() == 1) {
            maxDistance = std::max(maxDistance, getLapDistance());
        }
    }
    EXPECT_NEAR(maxDistance, kLapLength / 1000, 0.01);
}

// A straight stage north of kCentre: start at 0 m, finish at 1000 m.
class StageStats : public LapStats {
  protected:
    void SetUp() override {
        LapStats::SetUp();
        Track &t = fakes::config.TrackConfigs.track;
        memset(&t, 0, sizeof(t));
        t.trackId = 7;
        t.track_type = TRACK_TYPE_STAGE;
        t.stage.start = position(0);
        t.stage.finish = position(1000);
    }
    GeoPoint position(double s) override { return offset(kCentre, s, 0); }
};

TEST_F(StageStats, EachRunIsTimedFromItsLaunch) {
    for (int run = 1; run <= 2; ++run) {
        double s;
        const tiny_millis_t launch = standingStart(s, nullptr, 72.0f);
        EXPECT_FALSE(lapstats_lap_in_progress()) << run;
        while (!lapstats_lap_in_progress()) {
            step(s);
        }
        EXPECT_EQ(lapstats_current_lap(), run);
        while (lapstats_lap_in_progress()) {
            step(s);
            ASSERT_LT(s, 1100) << run;
        }
        const tiny_millis_t finish = now - 100;
        EXPECT_EQ(getLapCount(), run);
        EXPECT_EQ(getLastLapTime(), finish - launch) << run;
        // 1003 m at 20 m/s, less the finish radius.
        EXPECT_NEAR(getLastLapTime(), (1003 - 11.06) / 20.0 * 1000, 150) << run;
        // Driving on past the finish starts nothing.
        for (int i = 0; i < 50; ++i) {
            step(s);
        }
        EXPECT_FALSE(lapstats_lap_in_progress());
        EXPECT_EQ(lapstats_current_lap(), run);
    }
    EXPECT_EQ(getLapCount(), 2);
}

TEST_F(LapStats, AutoDetectionChoosesAndRechooses) {
    fakes::config.TrackConfigs.auto_detect = 1;
    // Nothing stored yet: the status stays waiting and every update asks again.
    update(onCircuit(-50), 30.0f);
    update(onCircuit(-49), 30.0f);
    EXPECT_EQ(lapstats_get_track_status(), TRACK_STATUS_WAITING_TO_CONFIG);
    EXPECT_EQ(lapstats_get_selected_track_id(), 0);

    Track near = fakes::config.TrackConfigs.track;
    near.trackId = 77;
    Track far = near;
    far.trackId = 78;
    far.circuit.startFinish = offset(kCentre, 5000, 0);
    fakes::tracks.tracks[0] = far;
    fakes::tracks.tracks[1] = near;
    fakes::tracks.count = 2;
    update(onCircuit(-48), 30.0f);
    EXPECT_EQ(lapstats_get_track_status(), TRACK_STATUS_AUTO_DETECTED);
    EXPECT_EQ(lapstats_get_selected_track_id(), 77);
    EXPECT_TRUE(fakes::logHas("tracks: found 77\r\n"));

    lapstats_config_changed();
    EXPECT_EQ(lapstats_get_track_status(), TRACK_STATUS_WAITING_TO_CONFIG);
    fakes::tracks.tracks[1].trackId = 79;
    update(onCircuit(-47), 30.0f);
    EXPECT_EQ(lapstats_get_selected_track_id(), 79);

    resetLapCount();
    EXPECT_EQ(getLapCount(), 0);
    EXPECT_EQ(getAtStartFinish(), 0);
}

}  // namespace
