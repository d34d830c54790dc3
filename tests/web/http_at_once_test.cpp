// Which requests the reader answers without the HTTP library: only those the
// library would read the same way and answer with nothing of its own.
#include "web/http_at_once.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

TEST(ReadPlainGet, TakesOnlyRequestsTheLibraryWouldReadAlike) {
    const std::string end = "Host: 127.0.0.1:8777\r\n\r\n";
    struct Case {
        std::string head;
        bool taken;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n" + end, true},
        {"GET /listeners?sort=ip&stream=a%20b HTTP/1.1\r\nUser-Agent: wrk\r\nAccept: */*\r\n" + end, true},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n" + end, true},
        {"GET / HTTP/1.1\r\n\r\n", true},
        // Answered differently: compressed, a range, closing, without the body, an older protocol.
        {"GET / HTTP/1.1\r\nAccept-Encoding: gzip, br\r\n" + end, false},
        {"GET / HTTP/1.1\r\nrange: bytes=0-10\r\n" + end, false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n" + end, false},
        {"HEAD / HTTP/1.1\r\n" + end, false},
        {"GET / HTTP/1.0\r\n" + end, false},
        // Read on or read differently: a body, escapes the library decodes, a fragment it cuts.
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\n" + end, false},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + end, false},
        {"GET /%6Cisteners HTTP/1.1\r\n" + end, false},
        {"GET / HTTP/1.1\r\nHost: rebind%2Eexample\r\n\r\n", false},
        {"GET /#top HTTP/1.1\r\n" + end, false},
        // Lines the library skips or splits another way.
        {"GET / HTTP/1.1\r\nX-Bare: a\nHost: b\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nNo colon here\r\n" + end, false},
        {"GET / HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", false},
        {"GET  / HTTP/1.1\r\n" + end, false},
        {"GET / HTTP/1.1\r\nX-Long: " + std::string(5000, 'a') + "\r\n" + end, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadPlainGet(c.head).has_value(), c.taken) << c.head;

    auto r = ReadPlainGet("GET /listeners?sort=ip&stream=a+b HTTP/1.1\r\nX-Empty:  \r\nHost:  h:1 \t\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, "/listeners");
    EXPECT_EQ(r->rawQuery, "sort=ip&stream=a+b");
    EXPECT_EQ(r->Query("stream"), "a b");
    EXPECT_EQ(r->Header("host"), "h:1");
    EXPECT_EQ(r->headers.count("X-Empty"), 0u) << "the library drops empty values";
}

}  // namespace
}  // namespace sonarik::web
