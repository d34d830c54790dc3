// get and rawGet against scripted servers on 127.0.0.1: what they send, how
// they read odd answers, and that bad servers cost no more than the limits
// (time and bytes) and never a crash.
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "collect/collector.h"
#include "collect/fake_server.h"

namespace sonarik {
namespace {

using std::chrono::milliseconds;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;
using testing::httpReply;
using Clock = std::chrono::steady_clock;

// Both credentials start empty, and tests that depend on a user or password set their own.
Stream streamAt(int port) {
    Stream s;
    s.ID = "s1";
    s.Name = "Test";
    s.Type = kShoutcast2;
    s.Host = "127.0.0.1";
    s.Port = port;
    s.AdminUser = "";
    s.AdminPass = "";
    return s;
}

// A collector whose limits make the slow cases take about a second.
Collector quickCollector() {
    CollectorLimits l;
    // The timing checks build on these 800 ms: at least 0.7 s shows that the collector really
    // waited, and less than 3 s leaves room for a slow machine.
    l.request = milliseconds(800);
    l.connect = milliseconds(800);
    return Collector(l, kCollectorUserAgent);
}

// Gives the same reply to every request, whatever its path or method.
FakeServer::Handler always(FakeReply reply) {
    return [reply](const FakeRequest&) { return reply; };
}

// The other fields keep their defaults, so the server writes b at once and closes the connection.
FakeReply bytes(std::string b) {
    FakeReply r;
    r.bytes = std::move(b);
    return r;
}

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A port on which nothing listens.
int closedPort() {
    int port;
    {
        // The inner scope destroys the server, and so closes its socket, before the port is
        // returned. The kernel may hand the port out again later, so callers use it straight away.
        FakeServer s(always(bytes("")));
        port = s.port();
    }
    return port;
}

TEST(Get, SendsAgentAndBasicCredentialsOfAdminWithEmptyPassword) {
    FakeServer srv(always(bytes(httpReply(200, "OK", "text/plain", "hello"))));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = streamAt(srv.port());
    auto body = c.get(Context{}, c.base(s) + "/x?mount=/live", true, s);
    // ASSERT rather than EXPECT, as it leaves the test before *body is read from a failed result.
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "hello");
    // Exactly one request shows that the credentials go out at once, not after a first try
    // answered by 401.
    ASSERT_EQ(srv.requests().size(), 1u);
    FakeRequest req = srv.requests()[0];
    EXPECT_EQ(req.path, "/x?mount=/live");
    EXPECT_EQ(req.header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Sonarik/1.3");
    // The stream has no user name, so the "admin" in here is the collector's default, with nothing
    // after the colon.
    EXPECT_EQ(req.header("Authorization"), "Basic YWRtaW46");  // admin:
}

TEST(Get, WithoutAuthSendsNoCredentials) {
    FakeServer srv(always(bytes(httpReply(200, "OK", "text/plain", "x"))));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = streamAt(srv.port());
    // The password is set so that the missing header can only come from the false argument, not
    // from empty credentials.
    s.AdminPass = "secret";
    ASSERT_TRUE(c.get(Context{}, c.base(s) + "/", false, s));
    EXPECT_EQ(srv.requests()[0].header("Authorization"), "");
}

TEST(Get, JudgesStatusAfterReadingBody) {
    struct Case {
        int status;
        std::string want;
    };
    // 401 has a message of its own and the others just name the code. 204 shows that a success
    // code other than 200 fails as well, even with a body.
    const Case cases[] = {
        {401, "401 unauthorized (check admin user/password)"},
        {400, "HTTP 400"},
        {500, "HTTP 500"},
        {204, "HTTP 204"},
    };
    for (const Case& k : cases) {
        FakeServer srv(always(bytes(httpReply(k.status, "X", "text/plain", "body"))));
        Collector c(milliseconds(12000), kCollectorUserAgent);
        Stream s = streamAt(srv.port());
        auto r = c.get(Context{}, c.base(s) + "/", true, s);
        ASSERT_FALSE(r) << k.status;
        EXPECT_EQ(r.error().message(), k.want);
    }
}

TEST(Get, KeepsAtMostEightMiBOfAnEndlessBody) {
    FakeReply r;
    // With neither a length nor chunks, only a close would end this body, and the endless server
    // does not close while the client stays.
    r.bytes = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    r.endless = true;
    FakeServer srv(always(r));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = streamAt(srv.port());
    auto body = c.get(Context{}, c.base(s) + "/", false, s);
    ASSERT_TRUE(body) << body.error().message();
    // The cap is 8388608 bytes. Reaching it cuts the body and still counts as success.
    EXPECT_EQ(body->size(), size_t{8} << 20);
}

TEST(Get, CapsAChunkedBodyToo) {
    // Content-Length is not there to warn; the cap holds on what arrives.
    FakeReply r;
    std::string chunk(1 << 20, 'y');
    r.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 100000 is hexadecimal for 1048576, the size of chunk, so ten of them make 10 MiB, 2 MiB more
    // than the cap.
    for (int i = 0; i < 10; ++i) r.bytes += "100000\r\n" + chunk + "\r\n";
    r.bytes += "0\r\n\r\n";
    FakeServer srv(always(r));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = streamAt(srv.port());
    auto body = c.get(Context{}, c.base(s) + "/", false, s);
    ASSERT_TRUE(body) << body.error().message();
    // The size counts decoded bytes only, as the chunk size lines are not part of the body.
    EXPECT_EQ(body->size(), size_t{8} << 20);
}

TEST(Get, SilentServerFailsAtTheLimit) {
    FakeReply r;
    r.silent = true;
    FakeServer srv(always(r));
    Collector c = quickCollector();
    Stream s = streamAt(srv.port());
    auto start = Clock::now();
    auto body = c.get(Context{}, c.base(s) + "/", false, s);
    EXPECT_FALSE(body);
    EXPECT_LT(secondsSince(start), 3.0);
    EXPECT_GE(secondsSince(start), 0.7);
}

TEST(Get, StopTokenEndsTheRequestPromptly) {
    FakeReply r;
    r.silent = true;
    FakeServer srv(always(r));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = streamAt(srv.port());
    std::stop_source stop;
    std::thread canceller([&] {
        // The pause lets the request get under way, so the stop arrives while get is waiting on
        // the silent server.
        std::this_thread::sleep_for(milliseconds(200));
        stop.request_stop();
    });
    auto start = Clock::now();
    auto body = c.get(Context{stop.get_token(), std::nullopt}, c.base(s) + "/", false, s);
    // Joined before the first ASSERT, which returns on failure: destroying a thread that is still
    // joinable would call std::terminate.
    canceller.join();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), "request cancelled");
    // Far below the 12 s limit of this collector, so only the stop token can have ended the
    // request in time.
    EXPECT_LT(secondsSince(start), 1.5);
}

TEST(Get, RefusedConnectionIsReported) {
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = streamAt(closedPort());
    auto body = c.get(Context{}, c.base(s) + "/", false, s);
    ASSERT_FALSE(body);
    // Only some message is required, its wording is left open.
    EXPECT_FALSE(body.error().message().empty());
}

// No server is needed, since base only puts the address together.
TEST(Base, FormsSchemeHostAndPort) {
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = streamAt(8000);
    s.Host = "radio.example";
    EXPECT_EQ(c.base(s), "http://radio.example:8000");
    s.TLS = true;
    s.Port = 443;
    // The port is written out even where it is the default of the scheme.
    EXPECT_EQ(c.base(s), "https://radio.example:443");
}

TEST(RawGet, SendsTheFixedRequestWithCredentials) {
    FakeServer srv(always(bytes(httpReply(200, "OK", "text/xml", "<x/>"))));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = streamAt(srv.port());
    s.AdminUser = "dj";
    s.AdminPass = "pw";
    // Unlike get, rawGet takes only the path with its query, and the host and port come from the
    // stream.
    auto r = c.rawGet(Context{}, "/admin.cgi?sid=1&mode=viewxml", true, s);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "<x/>");
    // The whole request is compared byte for byte, so a change in the order, spelling or number of
    // the headers fails here.
    EXPECT_EQ(srv.requests()[0].raw,
              "GET /admin.cgi?sid=1&mode=viewxml HTTP/1.1\r\n"
              "Host: 127.0.0.1:" + std::to_string(srv.port()) + "\r\n"
              "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) Sonarik/1.3\r\n"
              "Accept: */*\r\nAccept-Encoding: identity\r\n"
              "Authorization: Basic ZGo6cHc=\r\n"  // dj:pw
              "Connection: close\r\n\r\n");
}

TEST(RawGet, ReadsOddAnswers) {
    struct Case {
        std::string name, raw;
        int status;
        std::string body;
    };
    // The chunked case joins 4 and 3 bytes and skips the extension "e=1". The lying chunk
    // announces 1048576 bytes, but 9 arrive before the close and are kept. Bytes that are not
    // UTF-8 pass unchanged, and an unreadable status line gives status 0 instead of an error.
    const Case cases[] = {
        {"ICY status and LF LF", "ICY 200 OK\nicy-notice1: x\n\n<SHOUTCASTSERVER/>", 200, "<SHOUTCASTSERVER/>"},
        {"chunked with extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;e=1\r\nefg\r\n0\r\n\r\n",
         200, "abcdefg"},
        {"chunk size that lies", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\nonly this", 200, "only this"},
        {"body not UTF-8", "HTTP/1.0 200 OK\r\n\r\n\xff\xfe\xfd", 200, "\xff\xfe\xfd"},
        {"garbage status line", "\x01\x02 garbage\r\n\r\nrest", 0, "rest"},
    };
    for (const Case& k : cases) {
        FakeServer srv(always(bytes(k.raw)));
        Collector c(milliseconds(12000), kCollectorUserAgent);
        auto r = c.rawGet(Context{}, "/", false, streamAt(srv.port()));
        ASSERT_TRUE(r) << k.name << ": " << r.error().message();
        EXPECT_EQ(r->status, k.status) << k.name;
        EXPECT_EQ(r->body, k.body) << k.name;
    }
}

TEST(RawGet, AnswerWithoutHeaderEndFails) {
    // The first answer ends its last header line but lacks the blank line, the second has no line
    // end at all, and the third is a close without a single byte.
    for (std::string raw : {std::string("HTTP/1.0 200 OK\r\nServer: x\r\n"), std::string("random garbage"),
                            std::string()}) {
        FakeServer srv(always(bytes(raw)));
        Collector c(milliseconds(12000), kCollectorUserAgent);
        auto r = c.rawGet(Context{}, "/", false, streamAt(srv.port()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "no HTTP header terminator in response");
    }
}

TEST(RawGet, ConnectionKeptOpenGivesWhatArrivedAtTheDeadline) {
    FakeReply reply = bytes("ICY 200 OK\n\npage");
    // The answer has no length and the connection stays open, so rawGet cannot tell that "page" is
    // complete and waits until its limit. It then returns what it has as a success, unlike with a
    // silent server.
    reply.keepOpen = true;
    FakeServer srv(always(reply));
    Collector c = quickCollector();
    auto start = Clock::now();
    auto r = c.rawGet(Context{}, "/", false, streamAt(srv.port()));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "page");
    EXPECT_GE(secondsSince(start), 0.7);
    EXPECT_LT(secondsSince(start), 3.0);
}

TEST(RawGet, CallerDeadlineWinsOverTheOwnLimit) {
    FakeReply reply = bytes("HTTP/1.0 200 OK\r\n\r\npart");
    reply.keepOpen = true;
    FakeServer srv(always(reply));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Context ctx;
    // 500 ms against the collector's own 12 s: finishing in under 2 s is possible only if the
    // earlier of the two limits counts.
    ctx.deadline = Clock::now() + milliseconds(500);
    auto start = Clock::now();
    auto r = c.rawGet(ctx, "/", false, streamAt(srv.port()));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "part");
    EXPECT_LT(secondsSince(start), 2.0);
}

TEST(RawGet, SilentServerFailsAtTheDeadline) {
    FakeReply reply;
    reply.silent = true;
    FakeServer srv(always(reply));
    Collector c = quickCollector();
    auto start = Clock::now();
    auto r = c.rawGet(Context{}, "/", false, streamAt(srv.port()));
    ASSERT_FALSE(r);
    // Only this part of the message is compared, so it may carry more text around it.
    EXPECT_NE(r.error().message().find("i/o timeout"), std::string::npos) << r.error().message();
    EXPECT_LT(secondsSince(start), 3.0);
}

TEST(RawGet, ReadsAtMostSixteenMiB) {
    FakeReply reply = bytes("HTTP/1.0 200 OK\r\n\r\n");
    reply.endless = true;
    FakeServer srv(always(reply));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    auto r = c.rawGet(Context{}, "/", false, streamAt(srv.port()));
    ASSERT_TRUE(r) << r.error().message();
    // Here the limit covers the header too: of 16777216 bytes read, 19 are the status line and the
    // blank line, which leaves 16777197 for the body.
    EXPECT_EQ(r->body.size(), (size_t{16} << 20) - std::string("HTTP/1.0 200 OK\r\n\r\n").size());
}

TEST(RawGet, StopTokenEndsTheExchangePromptly) {
    FakeReply reply;
    reply.silent = true;
    FakeServer srv(always(reply));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(200));
        stop.request_stop();
    });
    auto start = Clock::now();
    auto r = c.rawGet(Context{stop.get_token(), std::nullopt}, "/", false, streamAt(srv.port()));
    // As in the test for get, the join has to come before an ASSERT can leave the function.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "request cancelled");
    EXPECT_LT(secondsSince(start), 1.5);
}

TEST(RawGet, RefusedConnectionIsReported) {
    Collector c(milliseconds(12000), kCollectorUserAgent);
    auto r = c.rawGet(Context{}, "/", false, streamAt(closedPort()));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
}

TEST(RawGet, PassedDeadlineFailsAtOnce) {
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Context ctx;
    // Already past when rawGet is called, so no time is left for the exchange.
    ctx.deadline = Clock::now() - milliseconds(1);
    auto start = Clock::now();
    // closedPort() runs after start is taken, so starting and stopping its server counts towards
    // the 1 s as well.
    auto r = c.rawGet(ctx, "/", false, streamAt(closedPort()));
    ASSERT_FALSE(r);
    EXPECT_LT(secondsSince(start), 1.0);
}

}  // namespace
}  // namespace sonarik
