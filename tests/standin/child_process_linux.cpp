/*
 * Starts a program with fork and execv, with one pipe feeding its standard input and another
 * carrying its standard error, and keeps the parent's ends in input_ and error_. writeLine feeds
 * the input pipe. readErrorUntil gathers standard error into errorText_, which grows across calls,
 * so text read earlier still counts. wait polls for the exit and keeps the code in exitCode_. The
 * destructor kills and reaps the child only when wait never saw it end.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace standin::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int in[2];
    int err[2];
    // O_CLOEXEC keeps these pipe ends out of the started program; the dup2 copies below do not
    // carry the flag, so the child keeps them as stdin and stderr.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // If execv fails, for instance on a wrong path (execv does not search PATH), wait reports
        // exit code 127.
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    input_ = in[1];
    error_ = err[0];
    // With SIGPIPE ignored, writing to a child that has closed its input makes the write fail
    // instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
    if (!exitCode_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (error_ >= 0) close(error_);
}

void ChildProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = write(input_, text.data(), text.size());
}

std::string ChildProcess::readErrorUntil(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (errorText_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{error_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(error_, buffer, sizeof buffer);
        if (n <= 0) break;
        errorText_.append(buffer, static_cast<std::size_t>(n));
    }
    return errorText_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (exitCode_) return exitCode_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by a signal reads as 128 plus the signal number, so SIGKILL (9) gives
            // 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace standin::test
