/*
 * Serves POSTs to any path on a free localhost port from its own thread, answering from per-test
 * scripts. Each call is recorded under mutex_ before any wait. The reply is taken first from the
 * path's queue in next_answers_, then from the path's fixed answer, then from default_answer_.
 * hold() parks calls to a path on released_cv_ until release() runs, the destructor runs, or 10 s
 * pass. Calls to /api/never-answers always wait up to 5 s.
 */
#pragma once
// A small cloud service in the test process: records every call (path, key
// header, body text) and answers each path as the test says.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velkor::test {

struct CloudCall {
    std::string path;
    std::string api_key;
    std::string content_type;
    std::string body;
};

class FakeCloud {
public:
    FakeCloud() {
        // The handler keeps mutex_ for its whole run; wait_for releases it while waiting, so other
        // calls and setters can proceed.
        server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // The call is recorded before any wait, so calls() lists a held call while it is still
            // parked.
            calls_.push_back({req.path, req.get_header_value("X-API-Key"), req.get_header_value("Content-Type"),
                              req.body});
            if (req.path == "/api/never-answers") {
                // Ends after 5 s, or earlier once the destructor sets released_, and then answers
                // normally.
                released_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
            }
            if (held_.count(req.path)) {
                // holding_ counts the parked calls, so calls_held() lets a test wait until a call
                // is actually blocked.
                ++holding_;
                released_cv_.wait_for(lock, std::chrono::seconds(10),
                                      [this, &req] { return released_ || !held_.count(req.path); });
                --holding_;
            }
            std::pair<int, std::string> answer;
            // Queued answers are consumed front first; an empty or missing queue falls back to the
            // fixed answer.
            if (auto next = next_answers_.find(req.path); next != next_answers_.end() && !next->second.empty()) {
                answer = next->second.front();
                next->second.erase(next->second.begin());
            } else {
                auto it = answers_.find(req.path);
                // After answer_all, answers_ is empty, so every path gets default_answer_ until
                // answer() sets one again.
                answer = it != answers_.end() ? it->second : default_answer_;
            }
            const auto& [status, body] = answer;
            res.status = status;
            res.set_content(body, "application/json");
        });
        // Port 0 picks a free port; the constructor waits until the server runs, so url() can be
        // used immediately.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeCloud() {
        {
            std::lock_guard lock(mutex_);
            // Setting released_ under the lock before notifying wakes every parked handler, so
            // stop() and join() can finish.
            released_ = true;
        }
        released_cv_.notify_all();
        server_.stop();
        thread_.join();
    }
    // The handler captures this, so the object must stay at one address.
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void answer(const std::string& path, int status, const std::string& body) {
        std::lock_guard lock(mutex_);
        answers_[path] = {status, body};
    }
    void answer_all(int status, const std::string& body) {
        std::lock_guard lock(mutex_);
        answers_.clear();
        default_answer_ = {status, body};
    }
    // Answers for the next calls to `path`, in turn, before the usual answer.
    void answer_next(const std::string& path, std::vector<std::pair<int, std::string>> answers) {
        std::lock_guard lock(mutex_);
        next_answers_[path] = std::move(answers);
    }
    // Calls to `path` wait (up to 10 s) until release(path).
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const std::string& path) {
        {
            std::lock_guard lock(mutex_);
            held_.erase(path);
        }
        released_cv_.notify_all();
    }
    int calls_held() const {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    std::vector<CloudCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Filters a snapshot copy, so the lock is not held while filtering.
    std::vector<CloudCall> calls_to(const std::string& path) const {
        std::vector<CloudCall> out;
        for (auto& call : calls())
            if (call.path == path) out.push_back(call);
        return out;
    }
    // Clears only the record of calls; scripted answers and holds remain.
    void forget_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::vector<CloudCall> calls_;
    std::map<std::string, std::pair<int, std::string>> answers_;
    std::map<std::string, std::vector<std::pair<int, std::string>>> next_answers_;
    std::set<std::string> held_;
    int holding_ = 0;
    std::pair<int, std::string> default_answer_{200, R"({"success":true})"};
};

}  // namespace velkor::test
