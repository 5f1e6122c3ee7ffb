#pragma once
// Starts the study application from a portable folder as a real process, for
// the tests that run it on the fixed study port. The settings come only from
// the folder's settings.json (inherited setting variables are dropped), the
// desktop opener does nothing (BROWSER=true), and without `display` it runs
// in browser mode.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace velkor::test {

// The child's id, or -1 when it could not be started. `browser` is what the
// desktop opener runs with the address.
inline pid_t spawn_study_app(const std::filesystem::path& app_dir, const std::string& display = {},
                             const std::string& browser = "true") {
    std::vector<std::string> env_storage;
    for (char** entry = environ; *entry; ++entry) {
        const std::string item = *entry;
        bool drop = false;
        for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "BROWSER=", "DO_API_URL=", "DO_API_KEY=",
                                 "ADMIN_PASSWORD=", "BRIEFINGS=", "CONTACT_EMAIL="})
            drop = drop || item.rfind(name, 0) == 0;
        if (!drop) env_storage.push_back(item);
    }
    env_storage.push_back("BROWSER=" + browser);
    if (!display.empty()) env_storage.push_back("DISPLAY=" + display);
    std::vector<char*> env;
    for (auto& item : env_storage) env.push_back(item.data());
    env.push_back(nullptr);

    std::string program = (app_dir / "MSFSVelkorResearch").string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace velkor::test
