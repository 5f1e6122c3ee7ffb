#pragma once
// Helpers for the bridge's tests: those shared with the simulator link's
// tests, and writing a file byte for byte.

#include <fstream>
#include <string>

#include "captured_output.h"
#include "test_environment.h"

namespace bridge::testing {

using simlink::testing::CapturedOutput;
using simlink::testing::linesOf;

using simlink::testing::readFile;
using simlink::testing::ScopedEnv;
using simlink::testing::TempFolder;

inline void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(simlink::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace bridge::testing
