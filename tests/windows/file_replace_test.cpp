// Windows only: the bridge replaces its data files while the study server
// reads them. A reader that holds the file briefly is waited for, a reader
// never sees the file rewritten in place under it, and the study server's
// reader always gets a whole sample.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bridge_test_support.h"
#include "study_server/platform/shared_file.h"
#include "whole_file_writer.h"

namespace {

using bridge::FileWrite;
using bridge::testing::readFile;
using bridge::testing::TempFolder;
using simlink::pathFromUtf8;
using namespace std::chrono_literals;

// An open handle on a file, as another process would hold it.
class HeldFile {
public:
    HeldFile(const std::string& path, DWORD sharing)
        : handle_(CreateFileW(pathFromUtf8(path).c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    std::string content() const {
        char buffer[256];
        DWORD got = 0;
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
        if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) return "<read failed>";
        return std::string(buffer, got);
    }

private:
    HANDLE handle_;
};

class FileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override { bridge::testing::writeFileBytes(file_, "old"); }

    TempFolder folder_;
    const std::string file_ = folder_.file("current_flight_data.json");
};

TEST_F(FileReplaceTest, ReaderThatLetsGoSoonIsWaitedForAndKeepsWhatItOpened) {
    // With delete sharing (the study server's reader) Windows 10 replaces at
    // once; without it, or where the system lacks that rename, the writer
    // waits for the reader.
    for (const DWORD sharing : {DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        bridge::testing::writeFileBytes(file_, "old");
        HeldFile reader(file_, sharing);
        ASSERT_TRUE(reader.open());
        std::string seenByReader;
        std::thread release([&] {
            std::this_thread::sleep_for(30ms);
            seenByReader = reader.content();
            reader.release();
        });
        const FileWrite result = bridge::writeWholeFile(file_, "new", bridge::renameReplacing);
        release.join();
        EXPECT_EQ(result, FileWrite::Replaced) << "sharing " << sharing;
        EXPECT_EQ(readFile(file_), "new") << "sharing " << sharing;
        EXPECT_EQ(seenByReader, "old") << "sharing " << sharing;
    }
}

TEST_F(FileReplaceTest, FileHeldByAReaderIsNeverRewrittenInPlace) {
    // The reader allows writing, so only the writer's own rule keeps it from
    // truncating the file under the reader once the replace gave up.
    HeldFile reader(file_, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(bridge::writeWholeFile(file_, "new", bridge::renameReplacing), FileWrite::Failed);
    EXPECT_EQ(reader.content(), "old");
    reader.release();
    EXPECT_EQ(readFile(file_), "old");
    EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(file_ + ".tmp")));
}

TEST_F(FileReplaceTest, StudyServerReaderAndBridgeWriterNeverMeetHalfway) {
    bridge::testing::writeFileBytes(file_, R"({"altitude":-1})");
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    std::atomic<int> failedReads{0};
    std::thread reader([&] {
        while (!done) {
            try {
                const std::string text = velkor::read_shared_file(pathFromUtf8(file_), 1 << 20);
                if (!nlohmann::json::accept(text)) ++broken;
                ++reads;
            } catch (const std::exception&) {
                ++failedReads;
            }
            // Far more often than the study server's 200 ms polling.
            std::this_thread::sleep_for(1ms);
        }
    });
    int notReplaced = 0;
    for (int i = 0; i < 500; ++i) {
        const std::string sample = R"({"altitude":)" + std::to_string(i) + R"(,"aircraft_title":"C172"})";
        if (bridge::writeWholeFile(file_, sample, bridge::renameReplacing) != FileWrite::Replaced) ++notReplaced;
    }
    done = true;
    reader.join();
    EXPECT_EQ(notReplaced, 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(failedReads.load(), 0) << "of " << reads.load() + failedReads.load() << " reads";
    EXPECT_EQ(nlohmann::json::parse(readFile(file_))["altitude"], 499);
}

}  // namespace
