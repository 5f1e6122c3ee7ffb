/*
 * On Linux, the program folder comes from /proc/self/exe, and SIGINT and SIGTERM set an atomic
 * flag.
 */
#include "program_platform.h"

#include <csignal>
#include <system_error>

namespace standin {
namespace {

std::atomic<bool>* stopFlag = nullptr;

extern "C" void onStopSignal(int) {
    // Does nothing beyond one atomic store, as a signal handler must.
    if (stopFlag != nullptr) stopFlag->store(true);
}

}  // namespace

std::filesystem::path executableFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

void watchStopSignals(std::atomic<bool>& flag) {
    stopFlag = &flag;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a closed client socket then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace standin
