#include "study_server/platform/platform.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>

namespace velkor::platform {
namespace {

std::system_error os_error(int code, const std::string& what) {
    return std::system_error(code, std::system_category(), what);
}

// Runs `program` in its own session, so that it is not ended with our process
// group. A `watched` program is our direct child, reaped by
// DetachedProcess::has_ended; any other one is a grandchild whose intermediate
// parent exits at once and is reaped here, so it never becomes our zombie.
// An exec failure comes back through a close-on-exec pipe. `search_path`
// looks the program up in PATH. Returns the id of a watched program, else 0.
pid_t spawn_in_own_session(const std::string& program, const std::vector<std::string>& arguments, int output_fd,
                           bool search_path, bool watched) {
    std::vector<std::string> storage;
    storage.push_back(program);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& item : storage) argv.push_back(item.data());
    argv.push_back(nullptr);

    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) throw os_error(errno, "cannot create a pipe");
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t child = ::fork();
    if (child < 0) {
        const int code = errno;
        ::close(error_pipe[0]);
        ::close(error_pipe[1]);
        if (null_fd >= 0) ::close(null_fd);
        throw os_error(code, "cannot start " + program);
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        const pid_t grandchild = watched ? 0 : ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int code = errno;
                [[maybe_unused]] auto ignored = ::write(error_pipe[1], &code, sizeof code);
            }
            ::_exit(0);
        }
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        ::dup2(output_fd, STDOUT_FILENO);
        ::dup2(output_fd, STDERR_FILENO);
        // Keep our own files and sockets (the log, the server port) out of the child.
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        if (search_path)
            ::execvp(argv[0], argv.data());
        else
            ::execv(argv[0], argv.data());
        const int code = errno;
        [[maybe_unused]] auto ignored = ::write(error_pipe[1], &code, sizeof code);
        ::_exit(127);
    }
    ::close(error_pipe[1]);
    if (null_fd >= 0) ::close(null_fd);
    int status = 0;
    if (!watched) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Returns once the program runs (the pipe closes on exec) or failed to.
    int exec_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(error_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(error_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        if (watched) {
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        throw os_error(exec_error, "cannot start " + program);
    }
    return watched ? child : 0;
}

std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) { interrupted = true; }

}  // namespace

std::string executable_suffix() { return ""; }

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::system_error(error, "cannot find the path of the running program");
    return path;
}

int current_process_id() { return static_cast<int>(::getpid()); }

namespace {

// Empty for processes that ended meanwhile or belong to others.
std::string executable_file_name(int pid) {
    std::error_code link_error;
    std::string target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", link_error).string();
    if (link_error) return {};
    // A program file replaced since its start reads "<path> (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return std::filesystem::path(target).filename().string();
}

}  // namespace

std::vector<int> find_processes_by_executable_name(const std::string& file_name) {
    std::vector<int> ids;
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    if (error) throw std::system_error(error, "cannot read the process list in /proc");
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        int pid = 0;
        const auto [end, parse_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parse_error != std::errc{} || end != name.data() + name.size()) continue;
        if (executable_file_name(pid) == file_name) ids.push_back(pid);
    }
    return ids;
}

namespace {

bool task_exited(const std::filesystem::path& stat_file) {
    std::ifstream stat(stat_file);
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return true;
    const char state = line[name_end + 2];
    return state == 'Z' || state == 'X';
}

// The files and sockets of a process are released only once every one of its
// threads has exited; the first thread may show as exited (Z) before that.
bool process_gone(int pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return true;
    for (const auto& task : tasks)
        if (!task_exited(task.path() / "stat")) return false;
    return true;
}

}  // namespace

bool kill_process(int pid, const std::string& file_name) {
    // The descriptor pins the process: the name check and the signal reach
    // the same one, and the signal fails if it has ended since.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (handle < 0) return false;
    const bool sent = executable_file_name(pid) == file_name &&
                      ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0;
    ::close(handle);
    if (!sent) return false;
    for (int i = 0; i < 200 && !process_gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

DetachedProcess::DetachedProcess(DetachedProcess&& other) noexcept : native_(other.native_) { other.native_ = -1; }

DetachedProcess& DetachedProcess::operator=(DetachedProcess&& other) noexcept {
    native_ = other.native_;
    other.native_ = -1;
    return *this;
}

// The program stays our child until it ends: a dropped handle leaves it
// running and, once it ends, a zombie until this process ends.
DetachedProcess::~DetachedProcess() = default;

bool DetachedProcess::has_ended() {
    if (native_ <= 0) return true;
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(static_cast<pid_t>(native_), &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    // Reaped now (or by someone else: ECHILD); either way it is gone.
    native_ = -1;
    return true;
}

DetachedProcess spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& output_file) {
    const int output_fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (output_fd < 0) throw os_error(errno, "cannot open " + output_file.string());
    pid_t pid = 0;
    try {
        pid = spawn_in_own_session(program.string(), arguments, output_fd, false, true);
    } catch (...) {
        ::close(output_fd);
        throw;
    }
    ::close(output_fd);
    return DetachedProcess(pid);
}

std::string open_in_browser(const std::string& url) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return std::system_category().message(errno);
    try {
        spawn_in_own_session("xdg-open", {url}, null_fd, true, false);
    } catch (const std::system_error& error) {
        ::close(null_fd);
        return error.what();
    }
    ::close(null_fd);
    return {};
}

void show_error_message(const std::string& text) { std::cerr << text << std::endl; }

std::string last_socket_error_text() { return std::system_category().message(errno); }

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void wait_for_interrupt() {
    while (!interrupted) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace velkor::platform
