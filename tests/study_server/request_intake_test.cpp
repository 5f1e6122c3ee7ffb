/*
 * Checks how examine_request judges a partly received HTTP request against small limits, and how
 * request_target and header_value read a header block. The first test feeds a table of received
 * byte prefixes, each paired with the complete, headers_too_long and body_too_long flags it must
 * produce. The second test reads one header block with odd spacing and mixed-case names.
 */
#include <gtest/gtest.h>

#include "common/request_intake.h"

namespace velkor::net {
namespace {

TEST(RequestIntake, KnowsWhenARequestHasArrivedWhole) {
    IntakeLimits limits;
    limits.max_header_bytes = 64;
    limits.max_body_bytes = 32;
    // One row per received prefix. For example, the chunked row sizes its chunk as hex 28, which
    // is 40 bytes and more than the 32 allowed, so the request comes back complete with
    // body_too_long set. The 80-byte header value exceeds the 64-byte header limit whether or not
    // the blank line has arrived.
    struct Case {
        std::string bytes;
        bool complete;
        bool headers_too_long;
        bool body_too_long;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a", false, false, false},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, false, false},
        {"GET / HTTP/1.1\nHost: a\n\n", true, false, false},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", false, false, false},
        {"POST / HTTP/1.1\r\ncontent-length:5\r\n\r\nabcde", true, false, false},
        // Without a length the body is empty (answered at once, not waited for).
        {"POST / HTTP/1.1\r\n\r\n", true, false, false},
        // Too long a body is handed on at once for the server's 413.
        {"POST / HTTP/1.1\r\nContent-Length: 33\r\n\r\n", true, false, true},
        // A length the server rejects: handed on for its 400.
        {"POST / HTTP/1.1\r\nContent-Length: x1\r\n\r\n", true, false, false},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", true, false, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false, false, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true, false, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nTrailer: 1\r\n\r\n", true, false, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n28\r\n" + std::string(40, 'x') + "\r\n", true, false, true},
        {"GET / HTTP/1.1\r\nX: " + std::string(80, 'a'), false, true, false},
        {"GET / HTTP/1.1\r\nX: " + std::string(80, 'a') + "\r\n\r\n", false, true, false},
    };
    for (const auto& c : cases) {
        const RequestProgress progress = examine_request(c.bytes, limits);
        EXPECT_EQ(progress.complete, c.complete) << c.bytes;
        EXPECT_EQ(progress.headers_too_long, c.headers_too_long) << c.bytes;
        EXPECT_EQ(progress.body_too_long, c.body_too_long) << c.bytes;
    }
}

// Header names match without regard to case, and spaces around a value are trimmed. An absent
// header, or a first line with no target, reads as empty.
TEST(RequestIntake, ReadsTargetAndHeadersFromTheHeaderBlock) {
    const std::string head = "POST /api/x?y=1 HTTP/1.1\r\nX-API-Key:  abc \r\ncontent-encoding: gzip\r\nExpect: 100-continue";
    EXPECT_EQ(request_target(head), "/api/x?y=1");
    EXPECT_EQ(header_value(head, "x-api-key"), "abc");
    EXPECT_EQ(header_value(head, "Content-Encoding"), "gzip");
    EXPECT_EQ(header_value(head, "Host"), "");
    EXPECT_EQ(request_target("garbage"), "");
    EXPECT_TRUE(examine_request(head + "\r\n\r\n", IntakeLimits{}).expects_continue);
}

}  // namespace
}  // namespace velkor::net
