/*
 * Runs a program as a child process for end-to-end tests through posix_spawn: standard input comes
 * from /dev/null, standard output and error go to truncated files, and the environment is the
 * test's own with `environment` replacing entries of the same name. The object holds one pid and
 * caches the exit code once waitpid reaps the child. waitForExit, running and the destructor all
 * share that cached code, and the destructor kills and reaps only a child whose code was never
 * collected. unusedLoopbackPort picks a port, and eventually polls a condition with the same 20 ms
 * step that waitForExit uses.
 */
#pragma once
// Runs a program as a child process for end-to-end tests: its standard
// output and error go to files, its environment is ours plus overrides.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bridge::testing {

class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& environment,
                 const std::string& stdoutPath, const std::string& stderrPath) {
        // An inherited entry is dropped when its name, the text before the first '=', is a key of
        // `environment`. An override such as HOME then replaces the inherited HOME instead of
        // sitting beside it, and the overrides are appended after the loop.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!environment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
        }
        for (const auto& [name, value] : environment) env.push_back(name + "=" + value);

        // These arrays point into the strings of `argv` and `env`, so those vectors must stay
        // unchanged until posix_spawn returns. Both arrays end with nullptr, as exec-style
        // argument and environment arrays require.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // The child starts with no blocked signals and default handlers for
        // the ones the tests send, whatever the test runner set for itself.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // posix_spawn returns an error number instead of setting errno, and it takes args[0] as a
        // path without searching PATH. On failure the constructor throws, so no destructor runs
        // for a pid that was never set.
        const int error = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    // Killing and then waiting for an unreaped child leaves no running process or zombie behind
    // the test. A child whose code was already collected is left alone.
    ~ChildProcess() {
        if (!exitCode_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number) const { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }

    // The exit code (128 + signal for a killed process), or nothing while it
    // still runs after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exitCode_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Worked example: a child ended by SIGTERM (15) reports 143, and a normal exit(3)
                // reports 3.
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exitCode_;
    }

    // A zero timeout means one non-blocking waitpid check and no sleep.
    bool running() { return !waitForExit(std::chrono::milliseconds(0)); }

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// A loopback port that nothing listens on.
inline int unusedLoopbackPort() {
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads that port back.
    // The socket is closed before returning, so the port is free but not held for the caller.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Polls `condition` until it holds or `timeout` passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace bridge::testing
