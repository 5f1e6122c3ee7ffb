#pragma once
// Client data definitions: which variables, in which units and data types,
// and how a sample of the aircraft is laid out for them.

#include "flight_model.h"
#include "sim_variables.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

enum class DataType : std::uint32_t { Int32 = 1, Int64 = 2, Float32 = 3, Float64 = 4, InitPosition = 12 };

std::uint32_t sizeOf(DataType type);

struct Datum {
    std::string name;
    VariableInfo info;
    double factor = 1;  // from the variable's base unit to the requested unit
    DataType type = DataType::Float64;
    float epsilon = 0;
};

std::uint32_t definitionSize(const std::vector<Datum>& datums);

// Appends the definition's data area for `state` to `data`, and the values
// used to tell whether anything changed to `values`.
void encodeSample(const std::vector<Datum>& datums, const AircraftState& state, std::vector<double>& values,
                  std::vector<std::uint8_t>& data);
// True when some datum moved by more than its epsilon.
bool changedBeyondEpsilon(const std::vector<Datum>& datums, const std::vector<double>& now,
                          const std::vector<double>& before);
// One scalar value of `type` read from `p`.
double decodeValue(DataType type, const std::uint8_t* p);

}  // namespace standin
