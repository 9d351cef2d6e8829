// The predictive lap timer: trace recording and its adaptive interval, fast-lap
// swaps, the split and prediction arithmetic, and the consistency of a prediction
// when a lap finishes while it runs.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "geometry.h"
#include "gps_fakes.h"
#include "predictive_timer.h"

namespace {

const GeoPoint kOrigin = {48.0f, 11.0f};
// About 11 m north per step.
const float kStep = 0.0001f;

GeoPoint along(float steps) {
    return GeoPoint{kOrigin.latitude + steps * kStep, kOrigin.longitude};
}

GpsSnapshot snap(GeoPoint p, tiny_millis_t t) {
    GpsSnapshot s;
    memset(&s, 0, sizeof(s));
    s.sample.quality = GPS_QUALITY_2D;
    s.sample.point = p;
    s.deltaFirstFix = t;
    return s;
}

class PredictiveTimer : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        resetPredictiveTimer();
    }
    // A lap from `start` lasting `lapMs`, driven north at one step per second,
    // with GPS updates every `updateMs`.
    void driveLap(tiny_millis_t start, tiny_millis_t lapMs, tiny_millis_t updateMs = 100) {
        const GeoPoint p0 = along(0);
        startLap(&p0, start);
        for (tiny_millis_t t = updateMs; t <= lapMs; t += updateMs) {
            const GpsSnapshot s = snap(along(t / 1000.0f), start + t);
            addGpsSample(&s);
        }
        const GpsSnapshot f = snap(along(lapMs / 1000.0f), start + lapMs);
        finishLap(&f);
    }
};

TEST_F(PredictiveTimer, FirstLapRecordsEveryFiveSecondsAndAdaptsTheInterval) {
    EXPECT_EQ(pt_getPollInterval(), 5000);
    driveLap(0, 90000);
    EXPECT_EQ(pt_getFastLapIndex(), 20);
    EXPECT_EQ(pt_getFastLapTime(), 90000);
    EXPECT_EQ(pt_getPollInterval(), 843);
    EXPECT_EQ(pt_getStatus(), DISABLED);
    for (int i = 0; i < 19; ++i) {
        PtTimeLoc s;
        ASSERT_TRUE(pt_getFastLapSample(i, &s));
        EXPECT_EQ(s.time, i * 5000) << i;
    }
    PtTimeLoc last;
    ASSERT_TRUE(pt_getFastLapSample(19, &last));
    EXPECT_EQ(last.time, 90000);
    EXPECT_FALSE(pt_getFastLapSample(20, &last));
}

TEST_F(PredictiveTimer, SlowerLapKeepsTheFastLapEqualLapReplacesIt) {
    driveLap(0, 90000);
    PtTimeLoc first;
    ASSERT_TRUE(pt_getFastLapSample(1, &first));
    driveLap(100000, 95000);  // slower: interval from its own time
    EXPECT_EQ(pt_getFastLapTime(), 90000);
    EXPECT_EQ(pt_getFastLapIndex(), 20);
    EXPECT_EQ(pt_getPollInterval(), static_cast<tiny_millis_t>(95000 / 106.66666666666666));
    PtTimeLoc still;
    ASSERT_TRUE(pt_getFastLapSample(1, &still));
    EXPECT_EQ(still.time, first.time);

    driveLap(200000, 90000);  // equally fast, recorded at the new interval
    EXPECT_EQ(pt_getFastLapTime(), 90000);
    PtTimeLoc replaced;
    ASSERT_TRUE(pt_getFastLapSample(1, &replaced));
    EXPECT_EQ(replaced.time, 900);
    EXPECT_GT(pt_getFastLapIndex(), 90);
}

TEST_F(PredictiveTimer, OverflowStopsRecordingAndLengthensTheInterval) {
    // 1 s interval from a first lap of 106667 ms (two samples only).
    const GeoPoint p0 = along(0);
    startLap(&p0, 0);
    const GpsSnapshot f1 = snap(along(1), 106667);
    finishLap(&f1);
    ASSERT_EQ(pt_getPollInterval(), 1000);

    // A 100 s lap at one sample per second needs 101 slots.
    const GeoPoint start = along(0);
    startLap(&start, 200000);
    int recorded = 1;
    for (tiny_millis_t t = 100; t < 100000; t += 100) {
        const GpsSnapshot s = snap(along(t / 1000.0f), 200000 + t);
        if (addGpsSample(&s)) {
            ++recorded;
        }
    }
    EXPECT_EQ(recorded, 96);
    EXPECT_EQ(pt_getStatus(), FULL);
    const GpsSnapshot f2 = snap(along(100), 300000);
    finishLap(&f2);
    EXPECT_EQ(pt_getFastLapIndex(), 96);
    PtTimeLoc last;
    ASSERT_TRUE(pt_getFastLapSample(95, &last));
    EXPECT_EQ(last.time, 100000);
    EXPECT_EQ(pt_getPollInterval(), 937);
}

// A lap whose time stamps run through the wrap of the 32-bit time since the
// first fix is recorded and timed as any other.
TEST_F(PredictiveTimer, LapAcrossTheWrapOfTheTimeBase) {
    const int64_t start = 0x7FFFFFFFLL - 45000;
    const auto at = [](int64_t t) { return static_cast<tiny_millis_t>(static_cast<uint32_t>(t)); };
    const GeoPoint p0 = along(0);
    startLap(&p0, at(start));
    for (int64_t t = 100; t <= 90000; t += 100) {
        const GpsSnapshot s = snap(along(t / 1000.0f), at(start + t));
        addGpsSample(&s);
    }
    const GpsSnapshot f = snap(along(90), at(start + 90000));
    finishLap(&f);
    EXPECT_EQ(pt_getFastLapIndex(), 20);
    EXPECT_EQ(pt_getFastLapTime(), 90000);
    EXPECT_EQ(pt_getPollInterval(), 843);
    for (int i = 0; i < 19; ++i) {
        PtTimeLoc s;
        ASSERT_TRUE(pt_getFastLapSample(i, &s));
        EXPECT_EQ(s.time, i * 5000) << i;
    }

    // The next lap, wholly past the wrap, is predicted against it: 1 s ahead
    // halfway.
    const int64_t next = start + 100000;
    startLap(&p0, at(next));
    const GeoPoint halfway = along(45);
    EXPECT_NEAR(getPredictedTime(&halfway, at(next + 44000)), 89000, 100);
}

TEST_F(PredictiveTimer, StartLapWhileRecordingIsIgnored) {
    const GeoPoint p = along(0);
    startLap(&p, 1000);
    const GpsSnapshot s = snap(along(5), 6000);
    EXPECT_TRUE(addGpsSample(&s));
    startLap(&p, 9000);
    EXPECT_EQ(pt_getBufferIndex(), 2);
    EXPECT_EQ(pt_getStatus(), RECORDING);
}

class Prediction : public PredictiveTimer {
  protected:
    void SetUp() override {
        PredictiveTimer::SetUp();
        // Interval 1000 ms, then a 100 s fast lap sampled every second at one step
        // per second: sample k is at along(k), time k * 1000.
        const GeoPoint p0 = along(0);
        startLap(&p0, 0);
        const GpsSnapshot f1 = snap(along(1), 106667);
        finishLap(&f1);
        driveLap(200000, 100000);
        ASSERT_EQ(pt_getFastLapTime(), 100000);
        ASSERT_EQ(pt_getFastLapIndex(), 101 > 96 ? 96 : 101);
    }
};

TEST(PredictionNoFastLap, ReadsZero) {
    fakes::reset();
    resetPredictiveTimer();
    const GeoPoint p = along(3);
    EXPECT_EQ(getSplitAgainstFastLap(&p, 5000), 0);
    EXPECT_EQ(getPredictedTime(&p, 5000), 0);
    EXPECT_EQ(getPredictedTimeInMinutes(), 0.0f);
}

TEST(PredictionArithmetic, ProjectionAndBounds) {
    const GeoPoint s = along(0), e = along(10), m = along(2.5f), same = along(0);
    // Single-precision latitudes near 48 degrees are good to about 0.4 m.
    EXPECT_NEAR(distPctBtwnTwoPoints(&s, &e, &m), 0.25f, 0.01f);
    EXPECT_FALSE(inBounds(distPctBtwnTwoPoints(&s, &same, &m)));
    EXPECT_TRUE(inBounds(0.0f));
    EXPECT_TRUE(inBounds(1.0f));
    EXPECT_FALSE(inBounds(-0.01f));
    EXPECT_FALSE(inBounds(1.01f));
}

TEST_F(Prediction, HalfwayBetweenSamplesGivesTheSplit) {
    // Lap 3 starts at 400000; 3400 ms in, the car is halfway from sample 3 to 4.
    const GeoPoint p0 = along(0);
    startLap(&p0, 400000);
    const GeoPoint here = along(3.5f);
    EXPECT_NEAR(getSplitAgainstFastLap(&here, 403400), 100, 1);
    EXPECT_NEAR(getPredictedTime(&here, 403400), 100000 - 100, 1);
}

TEST_F(Prediction, NearTheLastSampleUsesThePrecedingOne) {
    const GeoPoint p0 = along(0);
    startLap(&p0, 400000);
    PtTimeLoc last, before;
    ASSERT_TRUE(pt_getFastLapSample(95, &last));
    ASSERT_TRUE(pt_getFastLapSample(94, &before));
    // Three quarters of the way from the sample before the last to the last.
    const GeoPoint here = {
        before.point.latitude + 0.75f * (last.point.latitude - before.point.latitude),
        kOrigin.longitude};
    const tiny_millis_t expectFast = before.time + (last.time - before.time) * 3 / 4;
    EXPECT_NEAR(getSplitAgainstFastLap(&here, 400000 + expectFast - 500), 500, 40);
}

TEST_F(Prediction, OffTheTraceOrUnbelievableRepeatsTheLast) {
    const GeoPoint p0 = along(0);
    startLap(&p0, 400000);
    const GeoPoint here = along(10.5f);
    const tiny_millis_t good = getPredictedTime(&here, 410000);
    EXPECT_NEAR(good, 100000 - 500, 1);
    ASSERT_EQ(getSplitAgainstFastLap(&here, 410000), 100000 - good);
    // Beyond the end of the trace: the last split stands.
    const GeoPoint beyond = along(150.0f);
    EXPECT_EQ(getSplitAgainstFastLap(&beyond, 420000), 100000 - good);
    const GeoPoint before = along(-50.0f);
    EXPECT_EQ(getSplitAgainstFastLap(&before, 430000), 100000 - good);
    // A prediction of 10 s or less is not believed.
    const GeoPoint nearEnd = along(94.5f);
    EXPECT_EQ(getPredictedTime(&nearEnd, 400100), good);
}

TEST_F(Prediction, ALapFinishingDuringAPredictionIsNotMixedIn) {
    // Lap 3 is recorded and will become the new fast lap: 50 s, twice as fast.
    const GeoPoint p0 = along(0);
    startLap(&p0, 400000);
    for (tiny_millis_t t = 100; t < 50000; t += 100) {
        const GpsSnapshot s = snap(along(t / 500.0f), 400000 + t);
        addGpsSample(&s);
    }
    const GeoPoint here = along(40.0f);
    // While the prediction walks the old fast lap, the GPS task finishes lap 3
    // (swap) and starts lap 4, which records into the old fast lap's buffer.
    fakes::onCriticalEntry(2, [] {
        const GpsSnapshot f = snap(along(100.0f), 450000);
        finishLap(&f);
        const GeoPoint start = along(0);
        startLap(&start, 450000);
        for (tiny_millis_t t = 100; t < 20000; t += 100) {
            const GpsSnapshot s = snap(GeoPoint{10.0f, 10.0f}, 450000 + t);
            addGpsSample(&s);
        }
    });
    const tiny_millis_t predicted = getPredictedTime(&here, 470000);
    ASSERT_EQ(pt_getFastLapTime(), 50000);
    // Against the new fast lap: it reached along(40) at 20000 ms, as lap 4 did.
    EXPECT_NEAR(predicted, 50000, 5);
    EXPECT_NEAR(getPredictedTime(&here, 470000), predicted, 1);
}

// A prediction asked again at the same position (it changes at the GPS rate,
// the prediction is asked every tick) moves with the time, and after a swap it
// reads the new fast lap, not the walk of the old one.
TEST_F(Prediction, SamePositionAgainFollowsTheTimeAndTheNewFastLap) {
    const GeoPoint p0 = along(0);
    startLap(&p0, 400000);
    const GeoPoint here = along(40.0f);
    const tiny_millis_t split = getSplitAgainstFastLap(&here, 440000);
    EXPECT_NEAR(split, 0, 1);
    EXPECT_EQ(getSplitAgainstFastLap(&here, 440500), split - 500);
    EXPECT_EQ(getPredictedTime(&here, 440500), 100000 - (split - 500));
    // Lap 3, twice as fast, becomes the fast lap: along(40) at 20000 ms.
    for (tiny_millis_t t = 100; t < 50000; t += 100) {
        const GpsSnapshot s = snap(along(t / 500.0f), 400000 + t);
        addGpsSample(&s);
    }
    const GpsSnapshot f = snap(along(100.0f), 450000);
    finishLap(&f);
    ASSERT_EQ(pt_getFastLapTime(), 50000);
    startLap(&p0, 450000);
    EXPECT_NEAR(getSplitAgainstFastLap(&here, 470000), 0, 5);
    EXPECT_NEAR(getPredictedTime(&here, 470000), 50000, 5);
}

TEST(PredictionWalk, ClosestSampleIsTheFirstAtTheLeastDistance) {
    // The search skips samples on a floor under their distance and starts from
    // the last answer; every trace and point must get the first sample at the
    // least distance, as a walk through every distance finds it. Traces: a lap
    // of 96 samples (with repeated samples and, in some, a sample that is not a
    // number), random clouds; points driven along the lap, on samples, random,
    // far away.
    auto plainWalk = [](const PtTimeLoc *trace, int count, const GeoPoint *point) {
        int closest = 0;
        float best = distPythag(&trace[0].point, point);
        for (int i = 1; i < count; ++i) {
            const float d = distPythag(&trace[i].point, point);
            if (d < best) {
                closest = i;
                best = d;
            }
        }
        return closest;
    };
    uint32_t seed = 5;
    auto unit = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f;
    };
    PtTimeLoc trace[PT_BUFFER_SIZE];
    for (int round = 0; round < 60; ++round) {
        const int count = round % 10 == 0 ? 1 + round / 10 : PT_BUFFER_SIZE - round % 3;
        for (int i = 0; i < count; ++i) {
            const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(count);
            trace[i].point = round % 2 == 0
                                 ? GeoPoint{46.5f + 0.003f * cosf(angle), -0.5f + 0.006f * sinf(angle)}
                                 : GeoPoint{46.5f + 0.01f * unit(), -0.5f + 0.01f * unit()};
            trace[i].time = i * 100;
        }
        if (round % 4 == 1 && count > 5) {
            trace[count / 2].point = trace[count / 3].point;  // the same sample twice
        }
        if (round % 8 == 3 && count > 5) {
            trace[count / 4].point.latitude = NAN;
        }
        for (int step = 0; step < 400; ++step) {
            GeoPoint p;
            const int kind = step % 9;
            if (kind < 5) {
                const float angle = 6.2831853f * static_cast<float>(step) / 400.0f;
                p = {46.5f + 0.003f * cosf(angle) + 0.0001f * unit(),
                     -0.5f + 0.006f * sinf(angle) + 0.0001f * unit()};
            } else if (kind == 5) {
                p = trace[(step * 7) % count].point;
            } else if (kind == 6) {
                p = {46.5f + 0.02f * (unit() - 0.5f), -0.5f + 0.02f * (unit() - 0.5f)};
            } else if (kind == 7) {
                p = {-30.0f * unit(), 170.0f * unit()};
            } else {
                p = {46.5f, -0.5f};
            }
            const int expected = plainWalk(trace, count, &p);
            ASSERT_EQ(pt_closestSample(trace, count, &p), expected)
                << "round " << round << " step " << step;
        }
    }
}

}  // namespace
