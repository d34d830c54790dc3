// The API token over real HTTP: made on the configuration page and shown once,
// stored only as a hash, then required by /api/ and /metrics; a wrong token is
// a 401 that counts toward the throttle of wrong logins; without a token the
// machine routes follow the pages' access rules.
#include <regex>

#include <gtest/gtest.h>

#include "web/front_fixture.h"

namespace sonarik::web {
namespace {

using sonarik::testing::TempDir;
using namespace sonarik::testing;

// The scheme word and its space are added here, so callers pass the bare token. The table below
// writes the header by hand where it needs a Bearer scheme with nothing after it.
httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
httplib::Headers basic(const std::string& user, const std::string& pass) {
    return {httplib::make_basic_authentication_header(user, pass)};
}

class ApiToken : public ::testing::Test {
protected:
    // front_ is started on dir_'s path, so dir_ must stay declared above front_: members are built
    // in declaration order and destroyed in reverse.
    ApiToken() : front_(dir_.path()) {}

    // Generates a token on the configuration page; the token the answer shows.
    std::string generate(const httplib::Headers& h = {}) {
        // h carries the login where one is set, because the configuration page then refuses a
        // request without it.
        auto res = front_.post("/config/api-token", {}, h);
        EXPECT_TRUE(res);
        // An ASSERT cannot be used in a function that returns a value, so a missing answer is
        // recorded above and the helper leaves before it dereferences res.
        if (!res) return "";
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
        // The match holds iterators into res->body, so the token is copied into a string of its
        // own before res goes away. The pattern wants at least 40 characters that need no escaping
        // in a header or URL.
        std::smatch m;
        EXPECT_TRUE(std::regex_search(res->body, m, std::regex(R"re(<pre class="cmd" id="token">([A-Za-z0-9_-]{40,})</pre>)re")))
            << res->body;
        return m.empty() ? "" : std::string(m[1]);
    }

    // -1 stands for no answer at all, so a dropped connection fails the comparison with any
    // expected status instead of crashing the test.
    int status(const std::string& path, const httplib::Headers& h = {}) {
        auto res = front_.get(path, h);
        return res ? res->status : -1;
    }

    // Reads the whole settings and changes only the login, so other values survive. A failed
    // ASSERT here ends this helper, not the test that called it.
    void setLogin(const std::string& user, const std::string& pass, bool all) {
        Settings s = front_.store().GetSettings();
        s.DashboardUser = user;
        s.DashboardPass = pass;
        s.ProtectAllPages = all;
        ASSERT_TRUE(front_.store().SetSettings(s));
    }

    SandboxHome home_;
    TempDir dir_;
    LiveFront front_;
};

TEST_F(ApiToken, IsShownOnceStoredAsAHashAndThenRequired) {
    EXPECT_FALSE(Contains(*ReadFile(dir_.path() + "/config.json"), "api_token")) << "no token: no line";
    EXPECT_EQ(status("/api/v1/live"), 200) << "open like the pages";

    const std::string token = generate();
    ASSERT_FALSE(token.empty());
    const std::string config = *ReadFile(dir_.path() + "/config.json");
    EXPECT_FALSE(Contains(config, token)) << config;
    // The prefix names the hash scheme, so this also pins the stored format.
    EXPECT_TRUE(Contains(config, "\"api_token_hash\": \"blake2b:")) << config;
    const std::string page = front_.get("/config")->body;
    EXPECT_FALSE(Contains(page, token)) << "never shown again";
    EXPECT_FALSE(Contains(page, front_.store().GetSettings().APITokenHash)) << "nor its hash";
    EXPECT_TRUE(Contains(page, "Remove token"));

    struct Case {
        std::string path;
        httplib::Headers headers;
        int want;
    };
    // An unknown path answers 404 with the token but 401 without it, so the token is checked
    // before the path is looked up. The last two rows show that a token does not close the pages.
    // Wrong tokens count toward the throttle, so further rows with wrong ones may turn a 401 into
    // a 429.
    const Case cases[] = {
        {"/api/v1/live", {}, 401},
        {"/api/v1/live", bearer(token), 200},
        {"/api/v1/live", bearer(token + "x"), 401},
        {"/api/v1/live", {{"Authorization", "Bearer"}}, 401},
        {"/api/v1/stats?period=1w", bearer(token), 200},
        {"/api/v1/nothing", bearer(token), 404},
        {"/api/v1/nothing", {}, 401},
        {"/metrics", {}, 401},
        {"/", {}, 200},
        {"/sessions", {}, 200},
    };
    for (const Case& c : cases) {
        auto res = front_.get(c.path, c.headers);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.want) << c.path << " " << (c.headers.empty() ? "" : c.headers.begin()->second);
        if (c.want == 401) {
            // The space after the scheme means that parameters must follow it in the challenge.
            EXPECT_TRUE(res->get_header_value("WWW-Authenticate").starts_with("Bearer ")) << c.path;
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.path;
            EXPECT_TRUE(Contains(res->body, "\"error\"")) << res->body;
        }
    }

    // A new token replaces the old one.
    const std::string second = generate();
    EXPECT_NE(second, token);
    // Only one hash is stored, so generating again revokes the earlier token at once.
    EXPECT_EQ(status("/api/v1/live", bearer(token)), 401);
    EXPECT_EQ(status("/api/v1/live", bearer(second)), 200);

    EXPECT_EQ(front_.action("/config/api-token/remove", {}), "/config?saved=token-removed#apitoken");
    EXPECT_TRUE(front_.store().GetSettings().APITokenHash.empty());
    EXPECT_EQ(status("/api/v1/live"), 200) << "open again";
    EXPECT_FALSE(Contains(*ReadFile(dir_.path() + "/config.json"), "api_token"));
    EXPECT_EQ(status("/config/api-token"), 405) << "an action answers POST only";
}

TEST_F(ApiToken, WithoutOneTheMachineRoutesFollowThePagesAccess) {
    setLogin("admin", "pw", false);
    EXPECT_EQ(status("/api/v1/live"), 200) << "the login guards the configuration only";
    // Same login as before, now for all pages: that flag alone moves the API from 200 to 401.
    setLogin("admin", "pw", true);
    auto res = front_.get("/api/v1/live");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    // Without a token the challenge asks for the login, so its scheme is Basic, yet the body is
    // still JSON as for other refusals of a machine route.
    EXPECT_TRUE(res->get_header_value("WWW-Authenticate").starts_with("Basic "));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(status("/api/v1/live", basic("admin", "pw")), 200);
    EXPECT_EQ(status("/metrics"), 401);

    // With a token set, the token alone opens them; the login does not.
    const std::string token = generate(basic("admin", "pw"));
    EXPECT_EQ(status("/api/v1/live", basic("admin", "pw")), 401);
    EXPECT_EQ(status("/api/v1/live", bearer(token)), 200);
    EXPECT_EQ(status("/sessions", bearer(token)), 401) << "the token opens no page";

    // The token is the right one, so the 403 can only come from the Host header, and a 401 here
    // would mean the token was looked at first.
    httplib::Headers rebound = bearer(token);
    rebound.emplace("Host", "rebind.evil.example");
    auto foreign = front_.get("/api/v1/live", rebound);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403) << "the Host check comes first";
    EXPECT_EQ(foreign->get_header_value("Content-Type"), "application/json");
}

TEST_F(ApiToken, WrongTokensCountTowardTheLoginThrottle) {
    setLogin("admin", "right password", false);
    // Made before the failures start, because the right token is needed during the wait, when the
    // login would be refused too.
    const std::string token = generate(basic("admin", "right password"));
    ::testing::internal::CaptureStderr();
    // Stops one short of the limit: with a limit of five, guesses 1 to 4 still get a 401 and the
    // wrong login below is the fifth failure, itself answered with 429. Tokens and logins thus
    // share one count.
    for (int i = 1; i < LoginThrottle::kMaxFailures; ++i)
        EXPECT_EQ(status("/api/v1/live", bearer("guess-" + std::to_string(i))), 401) << i;
    auto locked = front_.get("/config", basic("admin", "wrong"));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 429) << "the wrong login makes five with the wrong tokens";
    EXPECT_FALSE(locked->get_header_value("Retry-After").empty());
    auto tokenLocked = front_.get("/api/v1/live", bearer(token));
    ASSERT_TRUE(tokenLocked);
    EXPECT_EQ(tokenLocked->status, 429) << "not even the right token during the wait";
    EXPECT_EQ(tokenLocked->get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(tokenLocked->get_header_value("Retry-After").empty());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(log, "wrong API token from 127.0.0.1")) << log;
    EXPECT_FALSE(Contains(log, "guess-")) << "offered tokens are never logged";
    EXPECT_FALSE(Contains(log, token));
}

}  // namespace
}  // namespace sonarik::web
