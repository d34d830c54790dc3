// The server without network: the login of the configuration pages, the Host
// check, rendering of the layout and the logo.
#include "web/server.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_dir.h"
#include "web/sandbox_home.h"

namespace sonarik::web {
namespace {

using testing::TempDir;

// A store and a server in a temporary directory, called directly without a socket. The order of
// the members matters: the environment is changed before the server exists and restored after it
// is gone, and the store, which the server is built on, is destroyed after it.
struct Front {
    testing::SandboxHome home;  // the configuration page asks whether start at login is installed
    TempDir dir;
    std::unique_ptr<Store> store;
    std::unique_ptr<Server> server;

    Front() {
        store = std::move(*Store::Open(dir.path()));
        server = Server::New(*store, nullptr);
    }
    // Goes through the stored settings, changing just these two, so a test can change the login
    // while the server runs and see the next request judged by it.
    void login(std::string user, std::string pass) {
        Settings s = store->GetSettings();
        s.DashboardUser = std::move(user);
        s.DashboardPass = std::move(pass);
        ASSERT_TRUE(store->SetSettings(s));
    }
    // The headers passed replace the default ones entirely, so a caller that gives its own must
    // include Host, and {} sends none. The query is not parsed here; path must come without one.
    Response get(std::string path, Headers headers = {{"Host", "127.0.0.1:8777"}}, std::string method = "GET") {
        Request r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.headers = std::move(headers);
        Response w;
        server->ServeHTTP(w, r);
        return w;
    }
};

// Headers of a Basic login: "user:password" in Base64, with the loopback Host that the Host check
// lets through. Three bytes become four characters; a rest of one or two bytes is padded with "=="
// or "=".
Headers basic(const std::string& userColonPass) {
    static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    const auto& s = userColonPass;
    // Written as i + 2 < size because size() - 2 would wrap round for strings shorter than two
    // bytes. Afterwards zero, one or two bytes are left.
    for (; i + 2 < s.size(); i += 3) {
        // The casts keep a byte above 0x7F from turning negative and setting the bits of its
        // neighbours.
        uint32_t v = uint8_t(s[i]) << 16 | uint8_t(s[i + 1]) << 8 | uint8_t(s[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += kB64[(v >> k) & 63];
    }
    // "admin:x" has 7 bytes, so the x (0x78) is left over: its upper six bits are 30, "e", the
    // lower two give 0, "A", and the group ends as "eA==".
    if (i + 1 == s.size()) {
        uint32_t v = uint8_t(s[i]) << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == s.size()) {
        uint32_t v = uint8_t(s[i]) << 16 | uint8_t(s[i + 1]) << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return {{"Host", "127.0.0.1:8777"}, {"Authorization", "Basic " + out}};
}

TEST(AccessControl, LoginGuardsOnlyTheConfigurationPathsAndDiag) {
    Front f;
    f.login("admin", "secret");
    struct Case {
        const char* path;
        Headers headers;
        int status;
    };
    // A valid Host, so that a refusal in this table comes from the login and not from the Host
    // check.
    const Headers none = {{"Host", "127.0.0.1:8777"}};
    // The login covers /config and what lies below /config/, but not /configX, which merely begins
    // alike; of /diag it covers the exact path. It is asked before the path is looked up: /diag
    // has no page here, yet answers 401 without a login and 404 with one. The user name is
    // case-sensitive, and a header that is not Base64 or not Basic counts as no login.
    const Case cases[] = {
        {"/config/stream/save", none, 401},
        {"/config", none, 401},
        {"/config/", none, 401},
        {"/diag", none, 401},
        {"/diag/", none, 404},
        {"/configX", none, 404},
        {"/sessions", none, 200},
        {"/listeners", none, 200},
        {"/export/sessions.csv", none, 200},
        {"/export/listeners.csv", none, 200},
        {"/logo.png", none, 200},
        {"/", none, 200},
        {"/config", basic("Admin:secret"), 401},
        {"/config", basic("admin:wrong"), 401},
        {"/config", basic("admin:"), 401},
        {"/config", {{"Host", "127.0.0.1:8777"}, {"Authorization", "Basic !!!"}}, 401},
        {"/config", {{"Host", "127.0.0.1:8777"}, {"Authorization", "Bearer abc"}}, 401},
        // Passes the login, then meets the page, or the dashboard's 404.
        {"/config", basic("admin:secret"), 200},
        {"/config/", basic("admin:secret"), 404},
        {"/diag", basic("admin:secret"), 404},
    };
    for (const Case& c : cases) {
        Response w = f.get(c.path, c.headers);
        EXPECT_EQ(w.status, c.status) << c.path << " " << (c.headers.count("Authorization") ? "with login" : "");
        // The WWW-Authenticate header is what makes a browser ask for user and password, so a 401
        // without it would leave no way to log in.
        if (c.status == 401) {
            EXPECT_EQ(w.Header("WWW-Authenticate"), "Basic realm=\"Sonarik Config\"");
            EXPECT_EQ(w.body, "unauthorized\n");
        }
        if (c.status == 404) {
            EXPECT_EQ(w.body, "404 page not found\n") << c.path;
        }
    }
}

// The user name switches the login on. With it empty, /config opens without credentials and /diag
// gets through to its 404.
TEST(AccessControl, NoUserMeansNoLoginWhateverPasswordIsStored) {
    Front f;
    f.login("", "secret");
    EXPECT_EQ(f.get("/config").status, 200);
    EXPECT_EQ(f.get("/diag").status, 404);
}

// An empty stored password does not switch the login off: the user name is still asked for, and a
// password that is not empty is wrong.
TEST(AccessControl, WithoutStoredPasswordOnlyAnEmptyOnePasses) {
    Front f;
    f.login("admin", "");
    EXPECT_EQ(f.get("/config", basic("admin:")).status, 200);
    EXPECT_EQ(f.get("/config", basic("admin:x")).status, 401);
}

// A login that has passed once is remembered, so a change of the settings must make the server
// forget it. Both halves are tried: a new password, then a new user with the password unchanged.
TEST(AccessControl, RememberedLoginEndsWhenThePasswordChanges) {
    Front f;
    f.login("admin", "first");
    EXPECT_EQ(f.get("/config", basic("admin:first")).status, 200);
    EXPECT_EQ(f.get("/config", basic("admin:first")).status, 200);  // from memory
    f.login("admin", "second");
    EXPECT_EQ(f.get("/config", basic("admin:first")).status, 401);
    EXPECT_EQ(f.get("/config", basic("admin:second")).status, 200);
    f.login("root", "second");
    EXPECT_EQ(f.get("/config", basic("admin:second")).status, 401);
}

TEST(LoginThrottle, LockoutsGrowAndASuccessForgives) {
    LoginThrottle t;
    using std::chrono::seconds;
    // Times are seconds from one fixed base handed to each call, so the test covers minutes
    // without waiting.
    auto at = [base = LoginThrottle::Clock::now()](int s) { return base + seconds(s); };
    // Four wrong logins within the minute are let through; the fifth locks for a minute.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.Failed("10.0.0.1", at(i)), 0) << i;
    // Failed returns the length of the lockout it starts in seconds, or 0 when it starts none.
    EXPECT_EQ(t.Failed("10.0.0.1", at(4)), 60);
    // Locked at second 4 for 60 seconds, so 59 remain at second 5 and none at second 64.
    EXPECT_EQ(t.RetryAfter("10.0.0.1", at(5)), 59);
    EXPECT_EQ(t.RetryAfter("10.0.0.2", at(5)), 0) << "per address";
    EXPECT_EQ(t.RetryAfter("10.0.0.1", at(64)), 0);
    // Each further lockout lasts twice as long.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.Failed("10.0.0.1", at(65 + i)), 0);
    EXPECT_EQ(t.Failed("10.0.0.1", at(69)), 120);
    // The lockout from second 69 ends at 69 + 120 = 189, so second 200 is past it; the next one
    // ends at 204 + 240 = 444, before the failures at 500.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.Failed("10.0.0.1", at(200 + i)), 0);
    EXPECT_EQ(t.Failed("10.0.0.1", at(204)), 240);
    // Failures spread wider than a minute never lock.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t.Failed("10.0.0.3", at(i * 61)), 0) << i;
    // A success forgets the lockouts.
    t.Succeeded("10.0.0.1");
    // Without the success the next lockout would have doubled again to 480 seconds; it is back at
    // 60.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.Failed("10.0.0.1", at(500 + i)), 0);
    EXPECT_EQ(t.Failed("10.0.0.1", at(504)), 60);
}

TEST(HostCheck, ForeignHostNamesAreRefusedWhereverTheFrontListens) {
    Front f;
    struct Case {
        const char* host;
        int status;
    };
    // The port is ignored, also after a bracketed IPv6 address. An address of the local network is
    // refused like a foreign name as long as the server counts as bound to loopback.
    for (const Case& c : {Case{"127.0.0.1:8777", 200}, Case{"localhost:8777", 200}, Case{"[::1]:8777", 200},
                          Case{"evil.example:8777", 403}, Case{"192.168.1.20:8777", 403}})
        EXPECT_EQ(f.get("/", {{"Host", c.host}}).status, c.status) << c.host;
    EXPECT_EQ(f.get("/", {}).status, 200) << "no Host at all (not a browser)";

    // The setting alone does not open a socket bound to loopback.
    Settings s = f.store->GetSettings();
    // The refusal below shows that the check goes by what the server was told of its socket, not
    // by this setting.
    s.LANAccess = true;
    ASSERT_TRUE(f.store->SetSettings(s));
    EXPECT_EQ(f.get("/", {{"Host", "evil.example:8777"}}).status, 403);
    // Listening beyond loopback, a name passes once the operator lists it.
    f.server->SetLoopbackOnly(false);
    EXPECT_EQ(f.get("/", {{"Host", "evil.example:8777"}}).status, 403);
    EXPECT_EQ(f.get("/", {{"Host", "127.0.0.1:8777"}}).status, 200);
    // Names are listed without a port, separated by commas, and compared whole: evil.example.com
    // does not pass for evil.example. The copy s still has LANAccess set, so saving it keeps that
    // too.
    s.OtherHostNames = "radio.example, evil.example";
    ASSERT_TRUE(f.store->SetSettings(s));
    EXPECT_EQ(f.get("/", {{"Host", "evil.example:8777"}}).status, 200);
    EXPECT_EQ(f.get("/", {{"Host", "evil.example.com:8777"}}).status, 403);
}

TEST(Render, LayoutRefreshVersionAndNavigation) {
    Front f;
    struct Case {
        Map data;
        const char* want;
        const char* notWant;
    };
    // The version belongs to the process, not to a server, so it is set back at the end for the
    // tests that follow.
    SetVersion("1.7.13");
    // Refresh switches the reload on and RefreshSec sets its seconds; absent or 0 it falls back to
    // 15, and without Refresh the tag is missing altogether. A Ver in the data takes the place of
    // the process's version and is escaped like other text.
    const Case cases[] = {
        {Map{{"Nav", "dash"}, {"Refresh", true}}, R"~(<meta http-equiv="refresh" content="15">)~", nullptr},
        {Map{{"Nav", "dash"}, {"Refresh", true}, {"RefreshSec", 3}}, R"~(<meta http-equiv="refresh" content="3">)~",
         nullptr},
        {Map{{"Nav", "dash"}, {"Refresh", true}, {"RefreshSec", 0}}, R"~(content="15")~", nullptr},
        {Map{{"Nav", "dash"}}, R"~(<title>Sonarik</title>)~", "http-equiv"},
        {Map{{"Nav", "sessions"}}, R"~(<a href="/sessions" class="on">Statistics</a>)~", R"~("/" class="on")~"},
        {Map{{"Nav", "config"}}, R"~(<a href="/config" class="on">Config</a>)~", nullptr},
        {Map{{"Nav", "dash"}}, R"~(<span class="ver">v1.7.13</span>)~", nullptr},
        {Map{{"Nav", "dash"}, {"Ver", "<x>"}}, R"~(<span class="ver">v&lt;x&gt;</span>)~", nullptr},
        {Map{{"Nav", "dash"}}, R"~(<img src="/logo.png" alt="Sonarik" height="26">)~", nullptr},
        {Map{{"Nav", "dash"}}, R"~(<html lang="en">)~", nullptr},
        {Map{{"Nav", "dash"}}, R"~(<meta name="viewport" content="width=device-width, initial-scale=1">)~", nullptr},
        {Map{{"Nav", "dash"}}, "--accent-fade:rgba(31,111,214,.12)", nullptr},
    };
    for (const Case& c : cases) {
        Response w;
        f.server->render(w, "<p>body</p></main></body></html>", c.data);
        EXPECT_EQ(w.status, 200);
        EXPECT_EQ(w.Header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(w.body.find(c.want), std::string::npos) << c.want;
        if (c.notWant) {
            EXPECT_EQ(w.body.find(c.notWant), std::string::npos) << c.notWant;
        }
        // The layout ends with the opening main tag, so a page's own template has to close main,
        // body and html.
        EXPECT_TRUE(w.body.ends_with("<main>\n<p>body</p></main></body></html>")) << w.body.substr(w.body.size() - 80);
    }
    SetVersion("dev");
}

TEST(Render, BrokenTemplatesAnswer500WithTheError) {
    Front f;
    // An if without its end fails while the template is parsed.
    Response w;
    f.server->render(w, "{{if .X}}", Map{{"Nav", "dash"}});
    EXPECT_EQ(w.status, 500);
    EXPECT_NE(w.body.find("template: page: "), std::string::npos) << w.body;

    // This one parses but fails when run, since 3 cannot be ranged over. By then the layout and
    // the "<p>" are written, so the message follows them, and the status is still 500.
    Response w2;
    f.server->render(w2, "<p>{{range .X}}{{end}}</p>", Map{{"Nav", "dash"}, {"X", 3}});
    EXPECT_EQ(w2.status, 500);
    EXPECT_NE(w2.body.find("<main>\n<p>template: page:"), std::string::npos) << "what was written stays";
}

// The width and height of a PNG from its IHDR chunk; {0, 0} when it is none.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width at 16 and height at 20.
    if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR") return {0, 0};
    // PNG stores numbers with the highest byte first: 00 00 01 5E is 256 + 94 = 350. Widening
    // before the shift keeps a high first byte from overflowing an int.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

TEST(Logo, EmbeddedPngOf350By50CachedForADay) {
    Front f;
    // Asked with POST and a Host without a port, both of which are accepted.
    Response w = f.get("/logo.png", {{"Host", "127.0.0.1"}}, "POST");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.Header("Content-Type"), "image/png");
    EXPECT_EQ(w.Header("Cache-Control"), "max-age=86400");
    EXPECT_EQ(pngSize(w.body), std::make_pair(350u, 50u));
}

TEST(Flags, EmbeddedPngsOf20By15CachedForLongUnknownCodesAre404) {
    Front f;
    struct Case {
        const char* path;
        int status;
    };
    // Codes are matched in lower case and exactly, and 20x15 is part of the path: DE, deu and
    // another size each answer 404.
    const Case cases[] = {
        {"/flags/20x15/de.png", 200}, {"/flags/20x15/us.png", 200}, {"/flags/20x15/br.png", 200},
        {"/flags/20x15/zz.png", 404}, {"/flags/20x15/DE.png", 404}, {"/flags/20x15/deu.png", 404},
        {"/flags/20x15/", 404},       {"/flags/40x30/de.png", 404},
    };
    for (const Case& c : cases) {
        Response w = f.get(c.path);
        EXPECT_EQ(w.status, c.status) << c.path;
        if (c.status != 200) continue;
        EXPECT_EQ(w.Header("Content-Type"), "image/png") << c.path;
        // 31536000 seconds are 365 days; immutable tells the browser not to ask again within that
        // time.
        EXPECT_EQ(w.Header("Cache-Control"), "public, max-age=31536000, immutable") << c.path;
        EXPECT_EQ(pngSize(w.body), std::make_pair(20u, 15u)) << c.path;
    }
}

}  // namespace
}  // namespace sonarik::web
