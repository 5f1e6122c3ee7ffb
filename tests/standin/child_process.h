#pragma once
// Runs a program for a test, with pipes to its standard input and error.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace standin::test {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void writeLine(const std::string& line);
    // Reads standard error until it holds `text` or the time is up; returns
    // everything read so far either way.
    std::string readErrorUntil(const std::string& text, std::chrono::milliseconds timeout);
    // Exit code, or nothing when the child has not ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    int pid_ = -1;
    int input_ = -1;
    int error_ = -1;
    std::string errorText_;
    std::optional<int> exitCode_;
};

}  // namespace standin::test
