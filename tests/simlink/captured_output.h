/*
 * CapturedOutput is a std::ostream whose buffer appends every character to one string under a
 * mutex, so the code's threads can write while the test reads without a data race. overflow stores
 * single characters and xsputn stores runs; both take the same lock as text and clear. lines
 * splits a snapshot of the text, and contains matches whole lines exactly.
 */
#pragma once
// Console capture for tests: an output stream that the code's own threads may
// write while the test reads it. Used by the simulator link's and the
// bridge's tests.

#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace simlink::testing {

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline drops each newline, keeps a last line that has none, and adds no empty line after a
    // trailing newline.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class CapturedOutput : public std::ostream {
public:
    CapturedOutput() : std::ostream(&buffer_) {}
    std::string text() const {
        std::lock_guard lock(buffer_.mutex_);
        return buffer_.text_;
    }
    void clear() {
        std::lock_guard lock(buffer_.mutex_);
        buffer_.text_.clear();
    }
    std::vector<std::string> lines() const { return linesOf(text()); }
    bool contains(const std::string& line) const {
        for (const auto& l : lines()) {
            if (l == line) return true;
        }
        return false;
    }

private:
    struct Buffer : std::streambuf {
        int_type overflow(int_type c) override {
            // EOF is not a character, so it is acknowledged without being stored.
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
        // mutable so the const text() can lock it.
        mutable std::mutex mutex_;
        std::string text_;
    };
    Buffer buffer_;
};

}  // namespace simlink::testing
