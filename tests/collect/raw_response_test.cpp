// Taking a raw server answer apart (header end, status, chunked body) and the
// exact request rawGet writes.
#include <string>

#include <gtest/gtest.h>

#include "collect/fetch.h"
#include "collect/raw_response.h"
#include "collect/text.h"

namespace sonarik::collect {
namespace {

// Each row pins one rule for taking an answer apart. The header ends at its first blank line, with
// CR LF or bare LF ends, and the status is the second blank-separated field, or 0 when that field
// is absent, not a number or too large for int. A chunked header only asks for decoding: a body
// whose first line is no hexadecimal size, such as "<x>", comes back whole.
TEST(ParseRawResponse, SplitsHeaderStatusAndBody) {
    struct Case {
        std::string name, raw;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"HTTP/1.0 with CR LF", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n<xml/>", 200, "<xml/>"},
        {"ICY status with LF LF", "ICY 200 OK\nicy-name: x\n\nbody", 200, "body"},
        {"401 is not judged", "HTTP/1.1 401 Unauthorized\r\n\r\nno", 401, "no"},
        {"status not a number", "HTTP/1.1 abc OK\r\n\r\nb", 0, "b"},
        {"only one field", "HTTP/1.1\r\n\r\nb", 0, "b"},
        {"blank-separated runs", "  HTTP/1.1 \t 302   Found\r\n\r\n", 302, ""},
        {"status beyond int", "HTTP/1.1 99999999999 X\r\n\r\n", 0, ""},
        {"empty header", "\r\n\r\nbody", 0, "body"},
        {"body keeps its own blank lines", "HTTP/1.0 200 OK\r\n\r\na\r\n\r\nb", 200, "a\r\n\r\nb"},
        // An LF-only header ends at its blank line even when the body has CR LF CR LF.
        {"LF header with CR LF body", "ICY 200 OK\n\nline1\r\n\r\nline2", 200, "line1\r\n\r\nline2"},
        {"chunked body decoded",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;x=y\r\nefg\r\n0\r\n\r\n", 200,
         "abcdefg"},
        {"chunked header in another case", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n3\r\nabc\r\n0\r\n",
         200, "abc"},
        {"chunked header over a body that is not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n<x>\r\n",
         200, "<x>\r\n"},
        {"two blanks after the colon is not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding:  chunked\r\n\r\n3\r\nabc",
         200, "3\r\nabc"},
    };
    // ASSERT_TRUE ends the test before r is dereferenced without a value. Its message is evaluated
    // only on failure, so r.error() is not touched when parsing succeeded.
    for (const Case& c : cases) {
        auto r = parseRawResponse(c.raw);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->status, c.status) << c.name;
        EXPECT_EQ(r->body, c.body) << c.name;
    }
}

// A header that never reaches its blank line is an error, not an empty body. The last input stops
// one LF short of CR LF CR LF, so a nearly complete end does not count either.
TEST(ParseRawResponse, HeaderWithoutEndFails) {
    for (std::string raw : {"", "HTTP/1.0 200 OK", "HTTP/1.0 200 OK\r\nServer: x\r\n", "ICY 200 OK\r\n\r"}) {
        auto r = parseRawResponse(raw);
        ASSERT_FALSE(r.has_value()) << quote(raw);
        EXPECT_EQ(r.error().message(), "no HTTP header terminator in response");
    }
}

// Comparing the whole text fixes the order of the lines as well as their content. The
// Authorization line appears only when a stream is passed; the second call passes nullptr and
// expects none.
TEST(RawRequest, WritesTheFixedLinesInOrder) {
    Stream s;
    s.AdminPass = "pw";
    EXPECT_EQ(rawRequest("/admin.cgi?sid=1&mode=viewxml", "radio.example:8000", "UA/1", &s),
              "GET /admin.cgi?sid=1&mode=viewxml HTTP/1.1\r\n"
              "Host: radio.example:8000\r\n"
              "User-Agent: UA/1\r\n"
              "Accept: */*\r\n"
              "Accept-Encoding: identity\r\n"
              "Authorization: Basic YWRtaW46cHc=\r\n"  // admin:pw
              "Connection: close\r\n"
              "\r\n");
    EXPECT_EQ(rawRequest("/7.html", "h:1", "UA", nullptr),
              "GET /7.html HTTP/1.1\r\nHost: h:1\r\nUser-Agent: UA\r\nAccept: */*\r\n"
              "Accept-Encoding: identity\r\nConnection: close\r\n\r\n");
}

// An empty user name is sent as "admin", and an empty password still produces the header, so ""
// and "" encode "admin:".
TEST(RawRequest, EmptyUserIsAdminAndEmptyPasswordIsSent) {
    struct Case {
        std::string user, pass, want;
    };
    const Case cases[] = {
        {"", "", "Authorization: Basic YWRtaW46\r\n"},            // admin:
        {"dj", "", "Authorization: Basic ZGo6\r\n"},              // dj:
        {"", "s3cret", "Authorization: Basic YWRtaW46czNjcmV0\r\n"},  // admin:s3cret
    };
    for (const Case& c : cases) {
        Stream s;
        s.AdminUser = c.user;
        s.AdminPass = c.pass;
        // Only the Authorization line varies here, so a search is enough; the full request is
        // compared in the test above.
        EXPECT_NE(rawRequest("/", "h:1", "UA", &s).find(c.want), std::string::npos) << c.user << ":" << c.pass;
    }
}

}  // namespace
}  // namespace sonarik::collect
