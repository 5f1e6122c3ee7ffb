#pragma once
// A client wired to the fake table, with its console lines captured.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "captured_output.h"
#include "fake_simconnect.h"
#include "simconnect_client.h"

namespace simlink::testing {

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { client_ = std::make_unique<SimConnectClient>(fake_.api(), out_, err_); }

    // Connects and forgets what connecting called and printed.
    void connect() {
        ASSERT_TRUE(client_->connect("MSFS Velkor Tracker"));
        fake_.clearCalls();
        out_.clear();
        err_.clear();
    }

    std::vector<std::string> outLines() const { return out_.lines(); }
    // For lines printed by the client's own threads.
    void waitForOutLines(std::size_t count) const {
        auto complete = [this] {
            const std::string text = out_.text();
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        };
        for (int i = 0; i < 500 && complete() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<std::string> errLines() const { return err_.lines(); }

    // Declared first so it outlives the client, whose destruction closes
    // the connection through it.
    FakeSimConnect fake_;
    CapturedOutput out_;
    CapturedOutput err_;
    std::unique_ptr<SimConnectClient> client_;
};

}  // namespace simlink::testing
