/*
 * Each test gets a fresh temporary folder, a CloudStore on it and a CloudService bound to a port
 * the system picks on the loopback address, running on a background thread. SetUp must run before
 * any request, because it sets the port that client() connects to. stop() halts and joins the
 * service thread, then destroys the service before the store it was built on. The service's log
 * lines are gathered under a mutex, because they are written from the service side while the test
 * reads them. Tests drive the service through post_raw and post, with create and recording
 * building common request bodies.
 */
#pragma once
// A real cloud service on a free local port with its own temporary data
// folder, and a client that speaks to it.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cloud_service.h"
#include "cloud_store.h"

namespace velkor::cloud::testing {

// Two random_device draws are added to the name so that parallel or repeated runs get different
// folders. create_directories does not fail if the folder already exists.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() /
               (prefix + "-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
}

// The same value configures the service and is the default key every request sends, so the
// requests built here are authorised unless a test passes another key.
inline const std::string test_key = std::string(64, 'a');

class CloudServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("velkor-cloud-test");
        start();
    }

    void TearDown() override {
        stop();
        std::filesystem::remove_all(dir_);
    }

    void start() {
        store_ = std::make_unique<CloudStore>(dir_);
        // The log callback captures this, so the fixture must outlive the service; stop() ensures
        // that by destroying the service first. The lock is needed because the service calls the
        // callback outside the test thread.
        service_ = std::make_unique<CloudService>(*store_, CloudServiceOptions{test_key, dir_ / "media", [this](const std::string& line) {
                                                      std::lock_guard lock(log_mutex_);
                                                      log_lines_.push_back(line);
                                                  }});
        // Port 0 lets the system choose a free port, and bind returns it. This happens before the
        // run thread starts, so port_ is set before any client exists.
        port_ = service_->bind("127.0.0.1", 0);
        thread_ = std::thread([this] { service_->run(); });
    }

    void stop() {
        // This guard lets TearDown call stop() after a test has already stopped the service,
        // without joining a thread twice.
        if (!service_) return;
        service_->stop();
        thread_.join();
        // The service goes before the store because it was constructed with a reference to
        // *store_.
        service_.reset();
        store_.reset();
    }

    // Each call makes a new client with 5-second timeouts, so a hung server fails the request
    // instead of blocking the test.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5);
        c.set_read_timeout(5);
        return c;
    }

    // Posts a body as given (any text) with the key, or without it when key is empty.
    httplib::Result post_raw(const std::string& path, const std::string& body, const std::string& key = test_key) {
        httplib::Headers headers;
        if (!key.empty()) headers.emplace("X-API-Key", key);
        return client().Post(path.c_str(), headers, body, "application/json");
    }

    // Posts JSON with the right key; fails the test unless a reply came back.
    std::pair<int, nlohmann::json> post(const std::string& path, const nlohmann::json& body) {
        auto res = post_raw(path, body.dump());
        if (!res) {
            ADD_FAILURE() << "no reply from " << path << ": " << httplib::to_string(res.error());
            return {0, nullptr};
        }
        // Parsing with exceptions off turns a non-JSON reply into a discarded value instead of
        // throwing. A missing reply gives status 0 and null.
        return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
    }

    void create(const std::string& id, const std::string& group, const std::string& fingerprint) {
        auto [status, reply] = post("/api/create-participant",
                                    {{"participant_id", id}, {"group", group}, {"device_fingerprint", fingerprint}});
        // These ASSERTs return only from this helper, so the calling test keeps running after a
        // failed create.
        ASSERT_EQ(status, 200);
        ASSERT_EQ(reply["success"], true) << reply.dump();
    }

    static nlohmann::json recording(const std::string& id, const std::string& airport, nlohmann::json points) {
        return {{"participant_id", id}, {"airport", airport}, {"ac_type", "C172"}, {"confidence", 4},
                {"briefing_type", "VID"}, {"flight_data", {{"points", std::move(points)}}}};
    }

    std::vector<std::string> log_lines() {
        std::lock_guard lock(log_mutex_);
        // Returns a copy made under the lock, so a caller can inspect it while the service is
        // still logging.
        return log_lines_;
    }

    std::mutex log_mutex_;
    std::vector<std::string> log_lines_;
    std::filesystem::path dir_;
    std::unique_ptr<CloudStore> store_;
    std::unique_ptr<CloudService> service_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace velkor::cloud::testing
