#pragma once
// A client wired to the fake table, with its console lines captured.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_simconnect.h"
#include "simconnect_client.h"

namespace simlink::testing {

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// An output stream that the client's own threads may write while the test
// reads it.
class SharedTextStream : public std::ostream {
public:
    SharedTextStream() : std::ostream(&buffer_) {}
    std::string str() const {
        std::lock_guard lock(buffer_.mutex_);
        return buffer_.text_;
    }
    void str(const std::string& text) {
        std::lock_guard lock(buffer_.mutex_);
        buffer_.text_ = text;
    }

private:
    struct Buffer : std::streambuf {
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            std::lock_guard lock(mutex_);
            text_.push_back(traits_type::to_char_type(c));
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard lock(mutex_);
            text_.append(s, static_cast<std::size_t>(n));
            return n;
        }
        mutable std::mutex mutex_;
        std::string text_;
    };
    Buffer buffer_;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { client_ = std::make_unique<SimConnectClient>(fake_.api(), out_, err_); }

    // Connects and forgets what connecting called and printed.
    void connect() {
        ASSERT_TRUE(client_->connect("MSFS Velkor Tracker"));
        fake_.clearCalls();
        out_.str("");
        err_.str("");
    }

    std::vector<std::string> outLines() const { return linesOf(out_.str()); }
    // For lines printed by the client's own threads.
    void waitForOutLines(std::size_t count) const {
        auto complete = [this] {
            const std::string text = out_.str();
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        };
        for (int i = 0; i < 500 && complete() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<std::string> errLines() const { return linesOf(err_.str()); }

    // Declared first so it outlives the client, whose destruction closes
    // the connection through it.
    FakeSimConnect fake_;
    SharedTextStream out_;
    SharedTextStream err_;
    std::unique_ptr<SimConnectClient> client_;
};

}  // namespace simlink::testing
