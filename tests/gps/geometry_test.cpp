// Distances, circles and triggers.
#include <gtest/gtest.h>

#include "geometry.h"

namespace {

GeoPoint pt(float lat, float lon) {
    return GeoPoint{lat, lon};
}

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
        EXPECT_NEAR(distPythag(&c.b, &c.a), c.meters, c.tolerance);
    }
}

TEST(Geometry, CirclesIncludeTheirRim) {
    const GeoPoint centre = pt(48.0f, 11.0f);
    const GeoPoint p = pt(48.0005f, 11.0f);
    const float d = distPythag(&p, &centre);
    EXPECT_TRUE(gc_isPointInGeoCircle(&p, gc_createGeoCircle(centre, d)));
    EXPECT_FALSE(gc_isPointInGeoCircle(&p, gc_createGeoCircle(centre, d * 0.999f)));

    EXPECT_TRUE(gc_isValidGeoCircle(gc_createGeoCircle(centre, 1.0f)));
    EXPECT_FALSE(gc_isValidGeoCircle(gc_createGeoCircle(centre, 0.0f)));
    EXPECT_FALSE(gc_isValidGeoCircle(gc_createGeoCircle(centre, -1.0f)));
    EXPECT_FALSE(gc_isValidGeoCircle(gc_createGeoCircle(pt(0, 0), 10.0f)));
}

TEST(Geometry, TriggerTripsOnceOutsideUntilReset) {
    const GeoCircle gc = gc_createGeoCircle(pt(48.0f, 11.0f), 30.0f);
    GeoTrigger gt = createGeoTrigger(&gc);
    const GeoPoint inside = pt(48.0001f, 11.0f);
    const GeoPoint outside = pt(48.001f, 11.0f);
    EXPECT_FALSE(isGeoTriggerTripped(&gt));
    EXPECT_FALSE(updateGeoTrigger(&gt, &inside));
    EXPECT_FALSE(updateGeoTrigger(&gt, &inside));
    EXPECT_TRUE(updateGeoTrigger(&gt, &outside));
    EXPECT_TRUE(updateGeoTrigger(&gt, &inside));
    EXPECT_TRUE(isGeoTriggerTripped(&gt));
    resetGeoTrigger(&gt);
    EXPECT_FALSE(updateGeoTrigger(&gt, &inside));
    // (0, 0) is just a place far from this circle.
    const GeoPoint none = pt(0, 0);
    EXPECT_TRUE(updateGeoTrigger(&gt, &none));
}

}  // namespace
