#pragma once
// A FileBridge on the fake simulator, for the bridge's unit tests: captured
// console, clocks the test sets, a data folder and APPDATA pointing at a
// folder of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>

#include "bridge_test_support.h"
#include "fake_simconnect.h"
#include "file_bridge.h"

namespace bridge::testing {

class BridgeFixture : public ::testing::Test {
protected:
    BridgeFixture() : appDataEnv_("APPDATA", appData_.path().c_str()) {}

    std::unique_ptr<FileBridge> makeBridge(const simlink::SimConnectApi& api, RenameFile rename = renameReplacing) {
        BridgeEnvironment env;
        env.out = &out_;
        env.err = &err_;
        env.monotonicNow = [this] { return monotonic_.load(); };
        env.wallNow = [this] { return static_cast<std::time_t>(wall_.load()); };
        env.renameFile = std::move(rename);
        return std::make_unique<FileBridge>(api, env);
    }
    std::unique_ptr<FileBridge> makeBridge(RenameFile rename = renameReplacing) {
        return makeBridge(fake_.api(), std::move(rename));
    }

    // Set up on the data folder, callbacks installed, client connected; the
    // fake's call log then starts empty.
    std::unique_ptr<FileBridge> connectedBridge(const simlink::SimConnectApi& api) {
        auto bridge = makeBridge(api);
        bridge->setupDataDirectory(data_.path());
        bridge->installCallbacks();
        EXPECT_TRUE(bridge->client().connect(kClientName));
        fake_.clearCalls();
        return bridge;
    }
    std::unique_ptr<FileBridge> connectedBridge() { return connectedBridge(fake_.api()); }

    simlink::testing::FakeSimConnect fake_;
    TempFolder data_;
    TempFolder appData_;
    ScopedEnv appDataEnv_;
    CapturedOutput out_;
    CapturedOutput err_;
    std::atomic<std::int64_t> monotonic_{5'000'000'000};
    std::atomic<std::int64_t> wall_{1740906303};  // 2025-03-02 09:05:03 UTC
};

}  // namespace bridge::testing
