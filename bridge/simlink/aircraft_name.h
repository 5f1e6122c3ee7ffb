#pragma once
// Aircraft name from the path of the loaded aircraft's file.

#include <string>

namespace simlink {

// The folder that directly holds the file, less a leading "Asobo_";
// "Unknown" when the path has fewer than two separators (\ or /).
std::string extractAircraftName(const std::string& path);

}  // namespace simlink
