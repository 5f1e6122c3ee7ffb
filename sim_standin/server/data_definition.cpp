/*
 * Lays out and compares samples of a client data definition. Each DataType has a fixed size.
 * encodeSample writes the datums in order as their native bytes, and beside them a flat list of
 * comparison values: one per scalar datum and four per initial-position datum.
 * changedBeyondEpsilon walks that list with the same datums, so both functions must be given the
 * same definition.
 */
#include "data_definition.h"

#include "simlink/simconnect_api.h"

#include <cmath>
#include <cstring>

namespace standin {
namespace {

void append(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// An initial-position datum is compared by these four of its fields.
constexpr std::size_t kPositionValues = 4;

}  // namespace

std::uint32_t sizeOf(DataType type) {
    switch (type) {
        case DataType::Int32:
        case DataType::Float32: return 4;
        case DataType::Int64:
        case DataType::Float64: return 8;
        case DataType::InitPosition: return sizeof(simlink::InitPosition);
    }
    return 0;
}

std::uint32_t definitionSize(const std::vector<Datum>& datums) {
    std::uint32_t size = 0;
    for (const Datum& d : datums) size += sizeOf(d.type);
    return size;
}

void encodeSample(const std::vector<Datum>& datums, const AircraftState& s, std::vector<double>& values,
                  std::vector<std::uint8_t>& data) {
    for (const Datum& d : datums) {
        if (d.type == DataType::InitPosition) {
            // On-ground becomes 1 or 0, and indicated speed is rounded to whole knots, e.g. 119.6
            // becomes 120.
            const simlink::InitPosition p{s.latitude, s.longitude, s.altitudeFt, 0, 0, s.headingTrueDeg,
                                          s.onGround ? 1u : 0u,
                                          static_cast<std::uint32_t>(std::lround(s.indicatedKt))};
            append(data, &p, sizeof p);
            // This order and count must match kPositionValues, which changedBeyondEpsilon uses to
            // step through the list.
            values.insert(values.end(), {p.latitude, p.longitude, p.altitude, p.heading});
            continue;
        }
        // The factor converts from the base unit before any rounding, and the comparison value
        // keeps the unrounded result.
        const double value = readVariable(s, d.info.variable) * d.factor;
        values.push_back(value);
        switch (d.type) {
            case DataType::Int32: {
                // lround rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
                const auto v = static_cast<std::int32_t>(std::lround(value));
                append(data, &v, sizeof v);
                break;
            }
            case DataType::Int64: {
                const auto v = static_cast<std::int64_t>(std::llround(value));
                append(data, &v, sizeof v);
                break;
            }
            case DataType::Float32: {
                const auto v = static_cast<float>(value);
                append(data, &v, sizeof v);
                break;
            }
            default: append(data, &value, sizeof value); break;
        }
    }
}

bool changedBeyondEpsilon(const std::vector<Datum>& datums, const std::vector<double>& now,
                          const std::vector<double>& before) {
    // Lists of different length, such as a first sample compared with an empty one, always count
    // as changed.
    if (now.size() != before.size()) return true;
    std::size_t v = 0;
    for (const Datum& d : datums) {
        const std::size_t count = d.type == DataType::InitPosition ? kPositionValues : 1;
        for (std::size_t k = 0; k < count; ++k, ++v) {
            // The test is strictly greater: with epsilon 0 any difference is a change, while equal
            // values never are.
            if (std::abs(now[v] - before[v]) > static_cast<double>(d.epsilon)) return true;
        }
    }
    return false;
}

double decodeValue(DataType type, const std::uint8_t* p) {
    switch (type) {
        case DataType::Int32: {
            std::int32_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        case DataType::Int64: {
            std::int64_t v;
            std::memcpy(&v, p, sizeof v);
            return static_cast<double>(v);
        }
        case DataType::Float32: {
            float v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        case DataType::Float64: {
            double v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        // An initial position is not a scalar, so it decodes as 0.
        case DataType::InitPosition: break;
    }
    return 0;
}

}  // namespace standin
