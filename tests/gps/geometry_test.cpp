// Distances, circles and triggers.
#include <gtest/gtest.h>
#include <math.h>

#include "geometry.h"

namespace {

GeoPoint pt(float lat, float lon) {
    return GeoPoint{lat, lon};
}

// A point counts as unset only when both coordinates are zero, so one on the equator or the prime
// meridian is still valid. The -0.0f case matters because negative zero compares equal to zero and
// must be rejected too.
TEST(Geometry, ValidPoints) {
    const struct {
        GeoPoint p;
        int valid;
    } cases[] = {{pt(0, 0), 0},
                 {pt(0, 5), 1},
                 {pt(5, 0), 1},
                 {pt(-0.0f, 0.0f), 0},
                 {pt(-33.9f, -151.2f), 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(isValidPoint(&c.p), c.valid) << c.p.latitude << "," << c.p.longitude;
    }
}

// The first two rows are one degree on a sphere of radius 6371 km. The short rows carry float
// rounding: near 48 the float step is about 3.8e-6 degrees, so 48.001f lies 262 steps up, which is
// 111.13 m and not 111.19 m.
TEST(Geometry, Distances) {
    const struct {
        GeoPoint a, b;
        float meters;
        float tolerance;
    } cases[] = {
        {pt(0, 0), pt(0, 1), 111194.93f, 0.05f},
        {pt(0, 0), pt(1, 0), 111194.93f, 0.05f},
        {pt(48.0f, 11.0f), pt(48.001f, 11.0f), 111.13f, 0.05f},
        {pt(48.0f, 11.0f), pt(48.0f, 11.001f), 74.43f, 0.05f},
        {pt(48.0f, 11.0f), pt(48.0f, 11.0f), 0.0f, 0.0f},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(distPythag(&c.a, &c.b), c.meters, c.tolerance);
        // Swapping the points must not change the result beyond the tolerance.
        EXPECT_NEAR(distPythag(&c.b, &c.a), c.meters, c.tolerance);
    }
}

TEST(Geometry, SurelyAboveOnlyBelowTheDistance) {
    // Pairs a few metres to many kilometres apart, on the equator, at high
    // latitudes, across the date line, identical, one float step apart, and
    // far outside the valid range: "surely above" holds only for distances
    // below the true one, and for 90 % of it where the points are valid and apart.
    uint32_t seed = 11;
    // Linear congruential generator giving values from 0 up to but not including 1, in steps of
    // 1/65536. The fixed seed repeats the same points on each run, so a failure can be reproduced.
    auto unit = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f;
    };
    const GeoPoint centres[] = {{46.5f, -0.5f}, {0.0f, 0.0f}, {-89.9f, 179.99f}, {60.0f, -180.0f},
                                {1e-40f, 1e-40f}, {1e30f, -1e30f}};
    const float spans[] = {0.0f, 1e-6f, 1e-4f, 0.01f, 1.0f, 30.0f};
    for (const GeoPoint &c : centres) {
        for (float span : spans) {
            for (int i = 0; i < 2000; ++i) {
                const GeoPoint from = {c.latitude + span * (unit() - 0.5f),
                                       c.longitude + span * (unit() - 0.5f)};
                GeoPoint a = {from.latitude + span * (unit() - 0.5f),
                              from.longitude + span * (unit() - 0.5f)};
                // Of every seven pairs one is identical and one has its latitude a single float
                // step up, where rounding weighs most. The second keeps its random longitude.
                if (i % 7 == 0) {
                    a = from;
                } else if (i % 7 == 1) {
                    a.latitude = nextafterf(from.latitude, 1e38f);
                }
                const DistanceFloor floor = distFloorFrom(&from);
                const float d = distPythag(&a, &from);
                // For identical points all five thresholds are zero, so the answer must be false
                // each time.
                for (float below : {d, nextafterf(d, 0.0f), d * 0.999f, d * 0.9f, 0.0f}) {
                    if (distSurelyAbove(&floor, &a, below)) {
                        ASSERT_GT(d, below) << a.latitude << "," << a.longitude << " from "
                                            << from.latitude << "," << from.longitude;
                    }
                }
                ASSERT_FALSE(distSurelyAbove(&floor, &a, d));
                // The checks above would also pass if the function always answered false. This one
                // demands a useful bound, but only away from the poles, at moderate spans and
                // beyond 1 m.
                if (fabs(c.latitude) < 80.0f && span >= 1e-4f && span <= 1.0f && d > 1.0f) {
                    EXPECT_TRUE(distSurelyAbove(&floor, &a, d * 0.9f));
                }
            }
        }
    }
}

TEST(Geometry, CirclesIncludeTheirRim) {
    const GeoPoint centre = pt(48.0f, 11.0f);
    const GeoPoint p = pt(48.0005f, 11.0f);
    // Using the computed distance itself as the radius, about 55.6 m, puts the point exactly on
    // the rim. The second circle is only some 6 cm smaller and must exclude it.
    const float d = distPythag(&p, &centre);
    EXPECT_TRUE(gc_isPointInGeoCircle(&p, gc_createGeoCircle(centre, d)));
    EXPECT_FALSE(gc_isPointInGeoCircle(&p, gc_createGeoCircle(centre, d * 0.999f)));

    // A valid circle needs both a radius above zero and a valid centre.
    EXPECT_TRUE(gc_isValidGeoCircle(gc_createGeoCircle(centre, 1.0f)));
    EXPECT_FALSE(gc_isValidGeoCircle(gc_createGeoCircle(centre, 0.0f)));
    EXPECT_FALSE(gc_isValidGeoCircle(gc_createGeoCircle(centre, -1.0f)));
    EXPECT_FALSE(gc_isValidGeoCircle(gc_createGeoCircle(pt(0, 0), 10.0f)));
}

TEST(Geometry, TriggerTripsOnceOutsideUntilReset) {
    const GeoCircle gc = gc_createGeoCircle(pt(48.0f, 11.0f), 30.0f);
    GeoTrigger gt = createGeoTrigger(&gc);
    // About 11 m north of the centre, well within the 30 m radius; the next point is about 111 m
    // away.
    const GeoPoint inside = pt(48.0001f, 11.0f);
    const GeoPoint outside = pt(48.001f, 11.0f);
    EXPECT_FALSE(isGeoTriggerTripped(&gt));
    EXPECT_FALSE(updateGeoTrigger(&gt, &inside));
    EXPECT_FALSE(updateGeoTrigger(&gt, &inside));
    EXPECT_TRUE(updateGeoTrigger(&gt, &outside));
    // The trip is latched: coming back inside does not clear it, only the reset below does.
    EXPECT_TRUE(updateGeoTrigger(&gt, &inside));
    EXPECT_TRUE(isGeoTriggerTripped(&gt));
    resetGeoTrigger(&gt);
    EXPECT_FALSE(updateGeoTrigger(&gt, &inside));
    // (0, 0) is just a place far from this circle.
    const GeoPoint none = pt(0, 0);
    EXPECT_TRUE(updateGeoTrigger(&gt, &none));
}

}  // namespace
