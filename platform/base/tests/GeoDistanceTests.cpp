/*
 * Compares computed distances with values derived from the sphere's radius and with one real pair
 * of cities, then checks that a bad coordinate in either position gives no distance.
 */
#include "platform/base/GeoDistance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::GeoDistance;

TEST(GeoDistanceTest, KnownDistances) {
    struct Case {
        double lat1, lon1, lat2, lon2, metres, tolerance;
    };
    // One degree of a great circle, about 111.195 km.
    const double degree = GeoDistance::earthRadius * M_PI / 180.0;
    // Near opposite points asin is steep and magnifies rounding, so the pole-to-pole row allows a
    // millimetre; the city row allows 1 km because its expected value is approximate.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {10, 20, 11, 20, degree, 1e-6},                                // one degree along a meridian
        {0, 179.5, 0, -179.5, degree, 1e-6},                           // across the date line
        {90, 0, -90, 0, M_PI * GeoDistance::earthRadius, 1e-3},        // pole to pole
        {52.5200, 13.4050, 48.8566, 2.3522, 877464, 1000},             // Berlin - Paris, about 877 km
    };
    for (const auto& c : cases) {
        auto d = GeoDistance::metres(c.lat1, c.lon1, c.lat2, c.lon2);
        ASSERT_TRUE(d);
        EXPECT_NEAR(*d, c.metres, c.tolerance) << c.lat1 << "," << c.lon1 << " -> " << c.lat2 << "," << c.lon2;
    }
}

TEST(GeoDistanceTest, InvalidCoordinatesGiveNoDistance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double bad[][2] = {{90.0001, 0}, {-91, 0}, {0, 180.5}, {0, -181}, {nan, 0}, {0, inf}};
    for (const auto& p : bad) {
        EXPECT_FALSE(GeoDistance::isValidCoordinate(p[0], p[1]));
        // The bad point is tried first as the start and then as the end, as each is checked
        // separately.
        EXPECT_FALSE(GeoDistance::metres(p[0], p[1], 0, 0));
        EXPECT_FALSE(GeoDistance::metres(0, 0, p[0], p[1]));
    }
    // The limits themselves are valid.
    EXPECT_TRUE(GeoDistance::isValidCoordinate(-90, 180));
}

} // namespace
