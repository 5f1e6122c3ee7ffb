#include <array>
#include <cstdlib>
#include <filesystem>

#include "file_bridge.h"
#include "local_time.h"
#include "velkor_folder.h"

namespace bridge {

namespace {

std::string recordingStamp(std::time_t now) {
    const std::tm local = simlink::localTime(now);
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y%m%d_%H%M%S", &local);
    return std::string(text.data(), length);
}

// A second recording started within the same second gets "_2", "_3", ...
// so that it never truncates the earlier one.
std::string freeRecordingPath(const std::string& folder, const std::string& stamp) {
    const std::string base = folder + "flight_data_" + stamp;
    std::string path = base + ".json";
    std::error_code error;
    for (int suffix = 2; std::filesystem::exists(path, error); ++suffix) {
        path = base + "_" + std::to_string(suffix) + ".json";
    }
    return path;
}

}  // namespace

// Called with testMutex_ held.
void FileBridge::openRecording() {
    // A test started while another is recording closes that recording first,
    // so the new test gets a file of its own.
    if (testFile_.is_open()) {
        testFile_.close();
    }
    testFile_.clear();
    const auto appData = simlink::appDataFolder();
    if (!appData) {
        return;  // the test runs without a recording file
    }
    const std::string folder = simlink::velkorFolder(*appData);
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
    testFile_.open(freeRecordingPath(folder, recordingStamp(env_.wallNow())), std::ios::out | std::ios::trunc);
}

void FileBridge::startTest() {
    {
        std::lock_guard lock(testMutex_);
        testActive_ = true;
        testStartTime_ = env_.monotonicNow();
        openRecording();
    }
    // The client is called outside the lock: its dispatch thread may be
    // waiting for the lock inside a sample.
    client_->startDataCollection();
    writeStatus(client_->connected());
    printOut("[OK] Test started - Data collection active");
}

void FileBridge::stopTest() {
    {
        std::lock_guard lock(testMutex_);
        testActive_ = false;
    }
    client_->stopDataCollection();
    {
        std::lock_guard lock(testMutex_);
        if (testFile_.is_open()) {
            testFile_.close();
        }
    }
    writeStatus(client_->connected());
    printOut("[OK] Test stopped - Data saved to AppData/Velkor/");
}

}  // namespace bridge
