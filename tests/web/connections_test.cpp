// Where a header block stands as its bytes arrive: complete, still coming,
// or past the limits; and which bodies are read before a worker runs.
#include "web/connections.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

// Each line ends in CRLF but the closing blank line is left to the caller, so the same output can
// stand for a finished block or one still arriving.
std::string lines(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "X-" + std::to_string(i) + ": v\r\n";
    return out;
}

TEST(CheckHead, LimitsAndBodies) {
    FrontLimits limits;
    limits.maxHeaderBytes = 1000;
    // Ten lines pass and eleven fail, so the bound is inclusive and the request line doesn't
    // count. Eleven short lines stay far below 1000 bytes, so only this limit can reject them.
    limits.maxHeaderLines = 10;
    limits.prereadBodyBytes = 100;
    struct Case {
        std::string bytes;
        HeadCheck::State state;
        size_t length;
        // Expected true for a declared length from 1 to 100 without an Expect header; 101 is
        // already too long.
        bool ahead;
    };
    const std::string get = "GET / HTTP/1.1\r\n";
    const Case cases[] = {
        {get, HeadCheck::Partial, 0, false},
        {get + lines(10) + "\r\n", HeadCheck::Complete, 0, false},
        {get + lines(11) + "\r\n", HeadCheck::TooLarge, 0, false},
        {get + lines(11), HeadCheck::TooLarge, 0, false},  // known before the block ends
        {get + "X: " + std::string(990, 'a'), HeadCheck::TooLarge, 0, false},
        {"\r\n" + get + "\r\n", HeadCheck::Complete, 0, false},
        {get + "Content-Length: 42\r\n\r\nbody", HeadCheck::Complete, 42, true},
        {get + "content-length:  100 \r\n\r\n", HeadCheck::Complete, 100, true},
        {get + "Content-Length: 101\r\n\r\n", HeadCheck::Complete, 101, false},
        {get + "Content-Length: 42\r\nExpect: 100-continue\r\n\r\n", HeadCheck::Complete, 42, false},
        {get + "Transfer-Encoding: chunked\r\n\r\n", HeadCheck::Complete, 0, false},
        {get + "X-Content-Length: 42\r\n\r\n", HeadCheck::Complete, 0, false},
        {get + "Content-Length: 4x2\r\n\r\n", HeadCheck::Complete, 0, false},
    };
    for (const Case& c : cases) {
        HeadCheck h = CheckHead(c.bytes, limits);
        EXPECT_EQ(h.state, c.state) << c.bytes;
        // For Partial and TooLarge the length and ahead columns are just filler.
        if (c.state != HeadCheck::Complete) continue;
        EXPECT_EQ(h.contentLength, c.length) << c.bytes;
        EXPECT_EQ(h.readBodyAhead, c.ahead) << c.bytes;
        // headBytes must run through the blank line and exclude any body: 16 + 20 + 2 = 38 for the
        // case ending in "body".
        EXPECT_EQ(c.bytes.substr(h.headBytes - 4, 4), "\r\n\r\n") << c.bytes;
    }
}

}  // namespace
}  // namespace sonarik::web
