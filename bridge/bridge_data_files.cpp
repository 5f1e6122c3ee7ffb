#include <exception>

#include "bridge_json.h"
#include "file_bridge.h"

namespace bridge {

void FileBridge::writeFlightData(const simlink::FlightData& sample) {
    // One lock for the whole sample: its timestamp and its recording line
    // then always belong to the same test, and the recording file cannot be
    // closed or reopened under it. A test start or stop waits one file write.
    std::lock_guard lock(testMutex_);
    const std::int64_t timestampMs = testActive_ ? (sample.timestamp - testStartTime_) / 1'000'000 : 0;
    lastJson_ = flightDataJson(sample, timestampMs);
    writeDataFile();
    if (testActive_ && testFile_.is_open()) {
        testFile_ << lastJson_ << '\n';
        testFile_.flush();
    }
}

void FileBridge::writeDataFile() {
    try {
        writeWholeFile(dataFilePath_, lastJson_, env_.renameFile);
    } catch (const std::exception& e) {
        printErr(std::string("[CUSTOM ERROR] Failed to write data file: ") + e.what());
    }
}

void FileBridge::writeStatus(bool connected) {
    if (statusFilePath_.empty()) {
        return;  // not set up yet, or already torn down
    }
    try {
        writeWholeFile(statusFilePath_, statusJson(connected, testActive(), env_.wallNow()), env_.renameFile);
    } catch (const std::exception& e) {
        printErr(std::string("[CUSTOM ERROR] Failed to write status file: ") + e.what());
    }
}

bool FileBridge::testActive() {
    std::lock_guard lock(testMutex_);
    return testActive_;
}

bool FileBridge::recordingOpen() {
    std::lock_guard lock(testMutex_);
    return testFile_.is_open() && testFile_.good();
}

}  // namespace bridge
