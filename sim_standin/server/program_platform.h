#pragma once
// What the stand-in program needs from the operating system.

#include <atomic>
#include <filesystem>

namespace standin {

// The folder that holds the running program.
std::filesystem::path executableFolder();
// Sets `flag` when the process is asked to stop (Ctrl+C, termination).
void watchStopSignals(std::atomic<bool>& flag);

}  // namespace standin
