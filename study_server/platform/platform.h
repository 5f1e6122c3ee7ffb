#pragma once
// The few operating-system services the study application needs. One
// implementation file per platform (platform_linux.cpp, platform_windows.cpp);
// logic never asks which platform it runs on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velkor::platform {

// "" on Linux, ".exe" on Windows.
std::string executable_suffix();

// Absolute path of the running executable. Throws std::system_error.
std::filesystem::path executable_path();

int current_process_id();

// Ids of the running processes whose executable file name equals `file_name`
// (the own process included). Throws std::system_error when the process list
// cannot be read.
std::vector<int> find_processes_by_executable_name(const std::string& file_name);

// Ends a process at once, without giving it a chance to clean up, and waits
// (up to two seconds) until it is gone, so that what it held, such as the
// study port, is free again. The process is reached through a handle and
// ended only while its executable file name is still `file_name`, so an id
// reused by another program meanwhile is left alone. Returns false when it
// was not ended.
bool kill_process(int pid, const std::string& file_name);

// A program started by spawn_detached. Dropping it (or ending this process)
// leaves the program running; keeping it lets has_ended() tell when the
// program is gone.
class DetachedProcess {
public:
    DetachedProcess(DetachedProcess&& other) noexcept;
    DetachedProcess& operator=(DetachedProcess&& other) noexcept;
    DetachedProcess(const DetachedProcess&) = delete;
    DetachedProcess& operator=(const DetachedProcess&) = delete;
    ~DetachedProcess();

    // True once the program has ended, whatever its exit status. Never blocks.
    bool has_ended();

private:
    friend DetachedProcess spawn_detached(const std::filesystem::path&, const std::vector<std::string>&,
                                          const std::filesystem::path&);
    explicit DetachedProcess(std::intptr_t native) : native_(native) {}
    // The process id on Linux, the process handle on Windows; -1 when moved from.
    std::intptr_t native_ = -1;
};

// Starts `program` with `arguments` without waiting for it, in its own session
// so that it outlives this process, with standard output and standard error
// both appended to `output_file`. Throws std::system_error (the error text
// says what failed) when the program cannot be started.
DetachedProcess spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& output_file);

// Opens `url` (or a local file) with the desktop's default handler. Returns an
// empty text on success, else the error text.
std::string open_in_browser(const std::string& url);

// Tells the user about a failure that stops the application before its log
// is open: on the terminal on Linux, in a message box on Windows (the
// Windows program has no console).
void show_error_message(const std::string& text);

// Text of the last failed socket call of this thread, as the system words it.
std::string last_socket_error_text();

// From now on an interrupt (Ctrl+C or a termination request) no longer ends
// the process at once but is noted for wait_for_interrupt.
void catch_interrupts();

// Blocks until an interrupt has been noted, checking once a second.
void wait_for_interrupt();

}  // namespace velkor::platform
