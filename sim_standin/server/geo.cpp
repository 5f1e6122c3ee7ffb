/*
 * Spherical-earth navigation with a radius of 3440.065 nm: haversine distance, initial course, and
 * the point reached along a course, all in degrees.
 */
#include "geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace standin::geo {
namespace {

constexpr double kEarthRadiusNm = 3440.065;
constexpr double kRad = std::numbers::pi / 180.0;

}  // namespace

double distanceNm(double lat1, double lon1, double lat2, double lon2) {
    const double dLat = (lat2 - lat1) * kRad;
    const double dLon = (lon2 - lon1) * kRad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Clamping at 1 keeps rounding from pushing asin out of its domain for nearly opposite points.
    return 2 * kEarthRadiusNm * std::asin(std::min(1.0, std::sqrt(a)));
}

double bearingDeg(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = lat1 * kRad;
    const double p2 = lat2 * kRad;
    const double dLon = (lon2 - lon1) * kRad;
    const double y = std::sin(dLon) * std::cos(p2);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dLon);
    // atan2 gives -180 to 180; normalizing turns, for example, -90 into 270.
    return normalizeDeg(std::atan2(y, x) / kRad);
}

void travel(double& lat, double& lon, double bearing, double distance) {
    const double d = distance / kEarthRadiusNm;
    const double b = bearing * kRad;
    const double p1 = lat * kRad;
    const double l1 = lon * kRad;
    const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
    const double l2 =
        l1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
    lat = p2 / kRad;
    lon = l2 / kRad;
    // Brings a crossed antimeridian back into range, e.g. 181 becomes -179.
    if (lon > 180) lon -= 360;
    if (lon < -180) lon += 360;
}

double normalizeDeg(double degrees) {
    double r = std::fmod(degrees, 360.0);
    // fmod keeps the sign, so -30 stays -30 and is then moved up to 330.
    if (r < 0) r += 360.0;
    return r;
}

}  // namespace standin::geo
