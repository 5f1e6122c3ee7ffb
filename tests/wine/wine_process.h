/*
 * WineProcess launches the wrapper script VELKOR_WINE_RUN with the program and its arguments
 * through posix_spawn, with stdin read from /dev/null and stdout and stderr appended to one output
 * file. Its wait method polls for the child's end and keeps the exit code, its kill method sends
 * SIGKILL and reaps the child, and the destructor calls kill so the child does not outlive the
 * object. windows_path gives the Z: form of a Linux path for arguments handed to Windows programs.
 */
#pragma once
// Starts a Windows program under Wine (through scripts/wine-run.sh, the
// project's own prefix) as a child of the test, with the study settings
// variables and the display dropped and the desktop opener disabled.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velkor::test {

class WineProcess {
public:
    WineProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& output_file) {
        // env_storage owns the strings and env only points into them, so env_storage is complete
        // before any pointer is taken and must outlive the spawn.
        std::vector<std::string> env_storage;
        for (char** entry = environ; *entry; ++entry) {
            const std::string item = *entry;
            bool drop = false;
            // Each name carries its '=', so only that exact variable matches, e.g. DISPLAY= but
            // not DISPLAY_NUMBER=.
            for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "BROWSER=", "DO_API_URL=", "DO_API_KEY=",
                                     "ADMIN_PASSWORD=", "BRIEFINGS=", "CONTACT_EMAIL="})
                drop = drop || item.rfind(name, 0) == 0;
            if (!drop) env_storage.push_back(item);
        }
        // Added after the filtering, so an inherited BROWSER never survives next to this one.
        env_storage.push_back("BROWSER=true");
        std::vector<char*> env;
        for (auto& item : env_storage) env.push_back(item.data());
        env.push_back(nullptr);

        // posix_spawn does not search PATH, so argv[0] must be the wrapper's path; the program and
        // the caller's arguments follow it.
        std::vector<std::string> argv_storage{VELKOR_WINE_RUN, program.string()};
        argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& item : argv_storage) argv.push_back(item.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Appending lets two starts that share one output file, as the two starts in the first
        // application test do, keep both outputs.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        // Runs after the open above, so stderr lands in the same file as stdout.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // On failure pid_ stays -1, so started() is false and wait and kill do nothing.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~WineProcess() { kill(); }
    WineProcess(const WineProcess&) = delete;
    WineProcess& operator=(const WineProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Exit code once the process has ended within `limit`, else nothing.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        // The cached code lets wait be called again after the child has been reaped.
        if (exit_code_) return exit_code_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A child ended by a signal reports 128 plus the signal, e.g. SIGKILL (9) gives
                // 137.
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return exit_code_;
    }

    void kill() {
        // After wait has reaped the child, kill does nothing and the recorded exit code stays.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// The Windows name of a Linux path under Wine's drive Z:.
inline std::string windows_path(const std::filesystem::path& path) {
    // The path is made absolute first, e.g. /tmp/t/app becomes Z:\tmp\t\app.
    std::string text = "Z:" + std::filesystem::absolute(path).string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

}  // namespace velkor::test
