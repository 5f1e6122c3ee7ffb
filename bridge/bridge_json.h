#pragma once
// The bridge's two JSON formats: the flight-data object (one sample) and the
// status object. Both are one line, without white space or a final line break.

#include <cstdint>
#include <string>
#include <string_view>

#include "flight_data.h"

namespace bridge {

// `timestampMs` is the value of the "timestamp" member (milliseconds since
// the test start, or 0 outside a test).
std::string flightDataJson(const simlink::FlightData& sample, std::int64_t timestampMs);

std::string statusJson(bool connected, bool testActive, std::int64_t lastUpdate);

// Fixed-point with exactly `decimals` decimals, "." as the point whatever the
// user's locale; null for values that have no JSON form (NaN, infinities).
void appendFixed(std::string& json, double value, int decimals);

// A JSON string literal: quotes, backslashes and control characters escaped,
// every other byte (UTF-8 included) copied as it is.
void appendString(std::string& json, std::string_view text);

}  // namespace bridge
