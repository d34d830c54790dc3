// Clean paths, loopback host names, same-origin checks and the router's guard
// of state-changing actions.
#include "web/router.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

TEST(CleanPath, ResolvesDotsAndDoubledSlashesKeepingATrailingSlash) {
    struct Case {
        const char* in;
        const char* want;
    };
    // A ".." at the root stays at the root, and "..." is an ordinary name. The trailing slash
    // survives only where the input itself ends in one: "/a/b/../" gives "/a/", but "/config/."
    // gives "/config".
    const Case cases[] = {{"/", "/"},
                          {"", "/"},
                          {"/config", "/config"},
                          {"/config/", "/config/"},
                          {"//config", "/config"},
                          {"/x//y", "/x/y"},
                          {"/./config", "/config"},
                          {"/a/../config", "/config"},
                          {"/../../config", "/config"},
                          {"/config/.", "/config"},
                          {"/config/..", "/"},
                          {"/a/b/../", "/a/"},
                          {"config", "/config"},
                          {"/a/.../b", "/a/.../b"}};
    for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(LoopbackHost, LoopbackNamesAndAddressesOnly) {
    for (const char* h : {"localhost", "LOCALHOST:8777", "localhost.", "app.localhost:80", "127.0.0.1", "127.0.0.1:8777",
                          "127.9.8.7", "[::1]:8777", "[::1]", "::1", "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]:1"})
        EXPECT_TRUE(LoopbackHost(h)) << h;
    for (const char* h : {"evil.example", "evil.example:8777", "localhost.evil.example", "192.168.1.10:8777",
                          "10.0.0.1", "128.0.0.1", "127.0.0.1.evil.example", "[::2]", "0.0.0.0", "1270.0.0.1",
                          "[::ffff:10.0.0.1]", "127.0.0"})
        EXPECT_FALSE(LoopbackHost(h)) << h;
}

Request req(std::string method, std::string path, Headers headers = {}) {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(headers);
    return r;
}

TEST(SameOrigin, RefusesCrossSiteAndForeignOrigins) {
    struct Case {
        Headers headers;
        bool want;
    };
    const Case cases[] = {
        {{{"Host", "127.0.0.1:8777"}}, true},
        {{{"Host", "127.0.0.1:8777"}, {"Sec-Fetch-Site", "same-origin"}}, true},
        {{{"Host", "127.0.0.1:8777"}, {"Sec-Fetch-Site", "none"}}, true},
        {{{"Host", "127.0.0.1:8777"}, {"Sec-Fetch-Site", "cross-site"}}, false},
        {{{"Host", "127.0.0.1:8777"}, {"Origin", "http://127.0.0.1:8777"}}, true},
        {{{"Host", "LocalHost:8777"}, {"Origin", "http://localhost:8777"}}, true},
        {{{"Host", "localhost"}, {"Origin", "http://localhost:80"}}, true},
        {{{"Host", "127.0.0.1:8777"}, {"Origin", "http://evil.example"}}, false},
        {{{"Host", "127.0.0.1:8777"}, {"Origin", "http://127.0.0.1:9999"}}, false},
        {{{"Host", "127.0.0.1:8777"}, {"Origin", "null"}}, false},
        // Without Origin the Referer decides; Origin, when sent, wins.
        {{{"Host", "127.0.0.1:8777"}, {"Referer", "http://127.0.0.1:8777/config?edit=x"}}, true},
        {{{"Host", "127.0.0.1:8777"}, {"Referer", "http://evil.example/page"}}, false},
        {{{"Host", "127.0.0.1:8777"}, {"Referer", "http://127.0.0.1:8777.evil.example/"}}, false},
        {{{"Host", "127.0.0.1:8777"}, {"Referer", "http://127.0.0.1:9999/config"}}, false},
        {{{"Host", "localhost"}, {"Referer", "http://localhost/config"}}, true},
        {{{"Host", "127.0.0.1:8777"}, {"Origin", "http://127.0.0.1:8777"}, {"Referer", "http://evil.example/"}}, true},
    };
    for (const Case& c : cases) {
        Request r = req("POST", "/x", c.headers);
        EXPECT_EQ(SameOrigin(r), c.want) << r.Header("Origin") << " / " << r.Header("Referer") << " / "
                                      << r.Header("Sec-Fetch-Site");
    }
}

// The handlers capture this, so a Routed must stay where it was constructed; a copy would write
// into the ran of the original. An empty ran after Dispatch means that the router answered by
// itself.
struct Routed {
    Router router;
    std::string ran;
    Routed() {
        // The comma operator makes one statement of two steps: note which handler ran, then write
        // the body.
        router.Page("/page", [this](Response& w, Request&) { ran = "page", w.Write("page"); });
        router.Action("/act", [this](Response& w, Request&) { ran = "act", w.Write("done"); });
        router.Page("/family/known", [this](Response& w, Request&) { ran = "known", w.Write("known"); });
        router.Under("/family/", [this](Response& w, Request&) { ran = "family", w.status = 404; });
        // For "/" it writes nothing, and the response keeps its default status 200; that is why
        // the table expects 200 there and 404 for the unknown paths.
        router.Fallback([this](Response& w, Request& r) {
            ran = "fallback";
            if (r.path != "/") w.Error(404, "404 page not found");
        });
    }
};

TEST(Router, ExactPathsFamiliesFallbackAndActionGuard) {
    struct Case {
        const char* method;
        const char* path;
        Headers headers;
        int status;
        const char* ran;
    };
    // Page takes GET and POST alike, while Action refuses other methods with 405 and foreign
    // origins with 403, both before its handler runs. An exact path wins over the family around
    // it, and "/family" without the slash lies outside "/family/". "//act" is redirected to its
    // clean form first, so no action runs under an unclean path.
    const Case cases[] = {
        {"GET", "/page", {}, 200, "page"},
        {"POST", "/page", {}, 200, "page"},
        {"GET", "/page/", {}, 404, "fallback"},
        {"GET", "/pagex", {}, 404, "fallback"},
        {"GET", "/", {}, 200, "fallback"},
        {"POST", "/act", {{"Host", "localhost:1"}}, 200, "act"},
        {"GET", "/act", {}, 405, ""},
        {"PUT", "/act", {}, 405, ""},
        {"POST", "/act", {{"Host", "localhost:1"}, {"Sec-Fetch-Site", "cross-site"}}, 403, ""},
        {"POST", "/act", {{"Host", "localhost:1"}, {"Origin", "https://evil.example"}}, 403, ""},
        {"POST", "//act", {}, 301, ""},
        {"GET", "/family/known", {}, 200, "known"},
        {"GET", "/family/other", {}, 404, "family"},
        {"GET", "/family/", {}, 404, "family"},
        {"GET", "/family", {}, 404, "fallback"},
    };
    for (const Case& c : cases) {
        // A new Routed for each case keeps ran from carrying over into the next one.
        Routed r;
        Response w;
        Request q = req(c.method, c.path, c.headers);
        r.router.Dispatch(w, q);
        EXPECT_EQ(w.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.ran, c.ran) << c.method << " " << c.path;
        if (c.status == 405) {
            EXPECT_EQ(w.Header("Allow"), "POST");
        }
    }
}

TEST(Router, RedirectKeepsTheQueryAndEncodesThePath) {
    Routed r;
    Response w;
    Request q = req("GET", "/a b/../page");
    // The raw query is appended untouched: "%20" must not be decoded or encoded a second time.
    q.rawQuery = "x=1&y=%20";
    r.router.Dispatch(w, q);
    EXPECT_EQ(w.status, 301);
    EXPECT_EQ(w.Header("Location"), "/page?x=1&y=%20");
    // The path counts as already decoded, so "%2e%2e" is a literal name and not "..". Its percent
    // signs are encoded again as "%25", which gives "%252e%252e".
    Request q2 = req("GET", "//evil.example/%2e%2e");
    Response w2;
    r.router.Dispatch(w2, q2);
    // Never "//host": that would send the browser to another site.
    EXPECT_EQ(w2.Header("Location"), "/evil.example/%252e%252e");
}

}  // namespace
}  // namespace sonarik::web
