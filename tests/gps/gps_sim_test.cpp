// The drive simulator end to end: its sentences go through the receiver and the
// lap statistics with the bundled circuit as the fixed track, and the laps come
// out at the documented pace.
#include <gtest/gtest.h>
#include <string.h>

#include "gps_fakes.h"
#include "gps_sim.h"
#include "lap_stats.h"
#include "launch_control.h"

namespace {

class DriveSimulator : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        GPS_init(10, fakes::gpsSerial());
        lc_reset();
        lapStats_init();
        lapstats_config_changed();
        Track &t = fakes::config.TrackConfigs.track;
        memset(&t, 0, sizeof(t));
        t.trackId = 1;
        t.track_type = TRACK_TYPE_CIRCUIT;
        t.circuit.startFinish = {static_cast<float>(GPS_SIM_START_LAT),
                                 static_cast<float>(GPS_SIM_START_LON)};
    }
    // Runs `cycles` GPS cycles of the simulator through the GPS task's steps.
    void run(GpsSim &sim, uint64_t cycles) {
        for (uint64_t n = 0; n < cycles; ++n) {
            fakes::ticks = static_cast<uint32_t>(n * 20);
            fakes::gpsInput(sim.cycle(n));
            ASSERT_EQ(GPS_processUpdate(fakes::gpsSerial()), GPS_MSG_SUCCESS);
            ASSERT_EQ(fakes::gpsInputLeft(), 0u);
            const GpsSnapshot s = getGpsSnapshot();
            lapstats_processUpdate(&s);
        }
    }
};

TEST_F(DriveSimulator, LapsAtTheDocumentedPace) {
    GpsSimOptions options;
    ASSERT_TRUE(gps_sim_parse("laps=3,speed=108", &options, nullptr));
    GpsSim sim(options);
    run(sim, 2200);  // 220 s
    EXPECT_EQ(fakes::logCount("GPS: corrupt frame"), 0);
    EXPECT_EQ(getLapCount(), 3);
    EXPECT_NEAR(getLastLapTime(), 1884.96 / 30.0 * 1000, 150);
    EXPECT_FALSE(lapstats_lap_in_progress() && getLapCount() > 3);
    // Standing after the run-out.
    EXPECT_EQ(getGPSSpeed(), 0.0f);
    EXPECT_EQ(getLastFix(), options.startUtcMs + 2199 * 100);
}

TEST_F(DriveSimulator, NoiseAndDropoutsStillTimeLaps) {
    GpsSimOptions options;
    std::string error;
    ASSERT_TRUE(gps_sim_parse("laps=2,noise=1.5,dropout=0.05,seed=7,start=2025-02-03T04:05:06",
                              &options, &error))
        << error;
    EXPECT_EQ(options.startUtcMs, 1738555506000LL);
    GpsSim sim(options);
    run(sim, 1600);
    EXPECT_EQ(getLapCount(), 2);
    EXPECT_NEAR(getLastLapTime(), 1884.96 / 30.0 * 1000, 400);
}

TEST(DriveSimulatorOptions, BadOptionsAreRefused) {
    const char *bad[] = {
        "laps=-1",    "speed=0", "noise=x", "dropout=2", "start=2024-13-01T00:00:00",
        "colour=red", "laps"};
    for (const char *text : bad) {
        GpsSimOptions options;
        std::string error;
        EXPECT_FALSE(gps_sim_parse(text, &options, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
