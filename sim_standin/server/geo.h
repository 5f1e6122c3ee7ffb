#pragma once
// Great-circle arithmetic on a spherical earth, in degrees and nautical miles.

namespace standin::geo {

double distanceNm(double lat1, double lon1, double lat2, double lon2);
// Initial true course from point 1 to point 2, 0 to 360 degrees.
double bearingDeg(double lat1, double lon1, double lat2, double lon2);
// The point `distanceNm` along `bearingDeg` from (lat, lon).
void travel(double& lat, double& lon, double bearingDeg, double distanceNm);
double normalizeDeg(double degrees);  // into [0, 360)

}  // namespace standin::geo
