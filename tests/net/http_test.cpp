// HttpGet against a real HTTP server on 127.0.0.1: caps over announced and
// chunked bodies, redirects, credentials, the time limit and the stop token.
#include "net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "support/http_server.h"

namespace sonarik::net {
namespace {

using namespace std::chrono_literals;
using sonarik::testing::TestServer;

constexpr size_t kCap = 1000;

// Writes a small piece every 20 ms for about ten seconds, or until the client is gone.
void trickle(httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 500) {
            sink.done();
            return true;
        }
        std::this_thread::sleep_for(20ms);
        return sink.write("x", 1);
    });
}

void serve(const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    if (req.method == "POST" && p == "/echo") {
        return res.set_content(req.get_header_value("Content-Type") + "|" + req.get_header_value("Expect") + "|" +
                                   req.body,
                               "text/plain");
    }
    if (p == "/ok") return res.set_content("hello", "text/plain");
    if (p == "/exact") return res.set_content(std::string(kCap, 'e'), "text/plain");
    if (p == "/big") return res.set_content(std::string(kCap + 1, 'b'), "text/plain");
    if (p == "/chunked") {
        return res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 4 * kCap) {
                sink.done();
                return true;
            }
            return sink.write(std::string(100, 'c').data(), 100);
        });
    }
    if (p == "/to-ok") return res.set_redirect("/ok");
    if (p == "/to-file") return res.set_redirect("file:///etc/passwd");
    if (p == "/to-ftp") return res.set_redirect("ftp://127.0.0.1/x");
    if (p == "/auth") {
        // "user:pa ss" in Base64.
        if (req.get_header_value("Authorization") != "Basic dXNlcjpwYSBzcw==") {
            res.status = 401;
            return res.set_content("denied", "text/plain");
        }
        return res.set_content(req.get_header_value("User-Agent"), "text/plain");
    }
    if (p == "/slow") return trickle(res);
    res.status = 404;
    res.set_content("not here", "text/plain");
}

TEST(HttpGet, AnswersCapsRedirectsAndCredentials) {
    TestServer server(serve);
    struct Case {
        std::string name;
        std::string path;
        OverCap overCap;
        bool auth;
        std::string wantError;  // the error's beginning; empty for success
        long status;
        std::string body;
        bool truncated;
    };
    const std::string cap = std::to_string(kCap);
    const Case cases[] = {
        {"plain", "/ok", OverCap::Fail, false, "", 200, "hello", false},
        {"exactly the cap", "/exact", OverCap::Fail, false, "", 200, std::string(kCap, 'e'), false},
        {"announced length over the cap", "/big", OverCap::Fail, false, "body larger than " + cap + " bytes"},
        {"announced length cut", "/big", OverCap::Truncate, false, "", 200, std::string(kCap, 'b'), true},
        {"chunked over the cap", "/chunked", OverCap::Fail, false, "body larger than " + cap + " bytes"},
        {"chunked cut", "/chunked", OverCap::Truncate, false, "", 200, std::string(kCap, 'c'), true},
        {"redirect followed", "/to-ok", OverCap::Fail, false, "", 200, "hello", false},
        {"redirect to file refused", "/to-file", OverCap::Fail, false, "Protocol \"file\""},
        {"redirect to ftp refused", "/to-ftp", OverCap::Fail, false, "Protocol \"ftp\""},
        {"other status, body unread", "/nothing", OverCap::Fail, false, "", 404, "", false},
        {"credentials sent at once", "/auth", OverCap::Fail, true, "", 200, "test-agent/1", false},
        {"credentials missing", "/auth", OverCap::Fail, false, "", 401, "", false},
    };
    for (const auto& c : cases) {
        HttpOptions o;
        o.userAgent = "test-agent/1";
        o.maxBody = kCap;
        o.overCap = c.overCap;
        o.timeLimit = 10s;
        if (c.auth) o.basicAuth = BasicAuth{"user", "pa ss"};
        auto got = HttpGet(Context{}, server.url(c.path), o);
        if (!c.wantError.empty()) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message().substr(0, c.wantError.size()), c.wantError)
                << c.name << ": " << got.error().message();
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(got->status, c.status) << c.name;
        EXPECT_EQ(got->body, c.body) << c.name;
        EXPECT_EQ(got->truncated, c.truncated) << c.name;
    }
}

TEST(HttpGet, SinkTakesTheBodyWithinTheCap) {
    TestServer server(serve);
    for (OverCap overCap : {OverCap::Truncate, OverCap::Fail}) {
        std::string seen;
        HttpOptions o;
        o.maxBody = kCap;
        o.overCap = overCap;
        o.sink = [&seen](std::string_view piece) { seen.append(piece); };
        auto got = HttpGet(Context{}, server.url("/chunked"), o);
        EXPECT_LE(seen.size(), kCap);
        if (overCap == OverCap::Fail) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_TRUE(got->body.empty());
        EXPECT_EQ(seen, std::string(kCap, 'c'));
    }
}

// A body that keeps arriving slowly ends at the time limit, at the caller's
// deadline, and at once when the stop token fires; the bounds are loose, far
// below the ten seconds the server would go on for.
TEST(HttpGet, TimeLimitDeadlineAndStopEndASlowBody) {
    TestServer server(serve);
    struct Case {
        std::string name;
        std::chrono::milliseconds timeLimit;
        std::optional<std::chrono::milliseconds> deadlineIn;
        std::optional<std::chrono::milliseconds> stopAfter;
        std::string wantError;
    };
    const Case cases[] = {
        {"time limit", 300ms, std::nullopt, std::nullopt, "Operation timed out"},
        {"caller's deadline", 30s, 300ms, std::nullopt, "Operation timed out"},
        {"stop", 30s, std::nullopt, 300ms, "request cancelled"},
    };
    for (const auto& c : cases) {
        std::stop_source stop;
        Context ctx{stop.get_token(), std::nullopt};
        if (c.deadlineIn) ctx.deadline = Context::Clock::now() + *c.deadlineIn;
        HttpOptions o;
        o.timeLimit = c.timeLimit;
        std::jthread stopper;
        if (c.stopAfter) {
            stopper = std::jthread([&stop, after = *c.stopAfter] {
                std::this_thread::sleep_for(after);
                stop.request_stop();
            });
        }
        const auto start = Context::Clock::now();
        auto got = HttpGet(ctx, server.url("/slow"), o);
        const auto took = Context::Clock::now() - start;
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message().substr(0, c.wantError.size()), c.wantError)
            << c.name << ": " << got.error().message();
        EXPECT_LT(took, 5s) << c.name;
    }
}

// The body arrives whole with its type, also past the size at which curl
// would ask for a 100 Continue; a redirect is the answer, never followed.
TEST(HttpPost, SendsTheBodyAndFollowsNoRedirect) {
    TestServer server(serve);
    HttpOptions o;
    o.timeLimit = 10s;
    for (const std::string& body : {std::string(R"({"a":1})"), std::string(5000, 'x')}) {
        auto got = HttpPost(Context{}, server.url("/echo"), "application/json", body, o);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->status, 200);
        EXPECT_EQ(got->body, "application/json||" + body);
    }
    auto redirected = HttpPost(Context{}, server.url("/to-ok"), "application/json", "{}", o);
    ASSERT_TRUE(redirected) << redirected.error().message();
    EXPECT_EQ(redirected->status, 302);
    auto refused = HttpPost(Context{}, "http://127.0.0.1:1/", "application/json", "{}", o);
    EXPECT_FALSE(refused);
}

TEST(HttpGet, StoppedOrExpiredBeforeTheStartAsksNothing) {
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = HttpGet(Context{stop.get_token(), std::nullopt}, "http://127.0.0.1:1/", HttpOptions{});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "request cancelled");
    auto expired =
        HttpGet(Context{{}, Context::Clock::now() - 1s}, "http://127.0.0.1:1/", HttpOptions{});
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message(), "deadline exceeded before the request");
}

}  // namespace
}  // namespace sonarik::net
