// The front's defences over real HTTP: the Host check by the listening
// address, headers sent once and on every answer, CSV cells a spreadsheet
// would run, the origin of state-changing posts by Referer, the login checked
// in one piece and throttled, the empty-password login refused and every
// page behind the login on request.
#include <chrono>

#include <gtest/gtest.h>

#include "platform/network.h"
#include "web/front_fixture.h"

namespace sonarik::web {
namespace {

using sonarik::testing::TempDir;
using namespace sonarik::testing;

// The header block of a raw answer, and how often a header occurs in it.
size_t headerCount(const std::string& answer, std::string_view name) {
    // Cut at the blank line, so that text in the body that looks like a header is not counted.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    size_t n = 0;
    // Looks after each line break, so the status line, which has none before it, is skipped. The
    // name has to start the line, end right at the colon and match in any case: "content-type:"
    // counts for "Content-Type", "X-Content-Type:" does not.
    for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2) {
        std::string_view line = std::string_view(head).substr(at + 2);
        // The length test comes first because it guards the index after it and the characters that
        // std::equal reads.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            ++n;
    }
    return n;
}

httplib::Headers basic(const std::string& user, const std::string& pass) {
    return {httplib::make_basic_authentication_header(user, pass)};
}

// Gives each test a running front over a new store that holds one enabled stream and no login.
// Tests change settings either straight in the store or through the forms, and look at the effect
// over HTTP.
class FrontSafety : public ::testing::Test {
protected:
    FrontSafety() : front_(dir_.path()) {
        Stream s;
        s.StationID = front_.store().PrimaryStation().ID;
        s.Name = "Main";
        s.Type = "icecast";
        s.Host = "radio.example";
        s.Port = 8000;
        s.Enabled = true;
        // The store's copy is the one that carries the ID; tests that ingest samples need it to
        // name the stream.
        stream_ = front_.store().SaveStream(s).first.ID;
    }

    // Writes the login straight into the store, past the checks of the password form, so a test
    // can also set up states such as protection switched on with no user. A failed ASSERT here
    // leaves only this helper; the calling test runs on.
    void setLogin(const std::string& user, const std::string& pass, bool all = false) {
        Settings s = front_.store().GetSettings();
        s.DashboardUser = user;
        s.DashboardPass = pass;
        s.ProtectAllPages = all;
        ASSERT_TRUE(front_.store().SetSettings(s));
    }

    // A request without any answer gives -1, which equals no HTTP status, so a lost connection
    // shows up as a mismatch where a test expects a certain status.
    int status(const std::string& path, const httplib::Headers& h = {}) {
        auto res = front_.get(path, h);
        return res ? res->status : -1;
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse: front_ opens its store in dir_, and on the way out it stops the server and joins
    // its thread while the directory and the sandboxed home still exist.
    SandboxHome home_;
    TempDir dir_;
    LiveFront front_;
    std::string stream_;
};

TEST_F(FrontSafety, ForeignHostRefusedOnlyWhileListeningOnLoopbackAlone) {
    // Names that this machine answers to, as the platform layer finds them.
    const std::vector<std::string> addresses = InterfaceAddresses(), names = MachineNames();
    ASSERT_FALSE(addresses.empty());
    const std::string& address = addresses.back();
    // In a Host header an IPv6 address stands in brackets, as the colon before the port would
    // otherwise be ambiguous: "fe80::1" becomes "[fe80::1]". One case below sends the first
    // address without brackets on purpose and expects 403 if it is an IPv6 one.
    const std::string addressHost = address.find(':') == std::string::npos ? address : "[" + address + "]";
    ASSERT_FALSE(names.empty());
    struct Case {
        bool loopbackOnly;
        const char* otherNames;
        std::string host;
        int want;
    };
    // Ports in these names differ from the one the test server really has, so a 200 also shows
    // that the port plays no part in the check. The last two cases cover the list of other names:
    // split at commas or spaces, compared in any case, and matched with a trailing dot.
    const Case cases[] = {
        {true, "", "rebind.evil.example:8777", 403},
        {true, "rebind.evil.example", "rebind.evil.example:8777", 403},  // the setting does not open a loopback socket
        {true, "", "localhost", 200},
        // Listening everywhere (-addr :9000): LAN clients name the machine by
        // an address or a name of its own, or one the operator listed.
        {false, "", "rebind.evil.example:9000", 403},
        {false, "", "192.0.2.77:9000", 403},
        {false, "", "127.0.0.1:9000", 200},
        {false, "", "[::1]:9000", 200},
        {false, "", addressHost + ":9000", 200},
        {false, "", addresses.front() + ":9000", addresses.front().find(':') == std::string::npos ? 200 : 403},
        {false, "", names.front() + ":9000", 200},
        {false, "", "sonarik.lan:9000", 403},
        {false, "radio.example.org, Sonarik.LAN", "sonarik.lan:9000", 200},
        {false, "radio.example.org Sonarik.LAN", "RADIO.example.org.", 200},
    };
    for (const Case& c : cases) {
        front_.server().SetLoopbackOnly(c.loopbackOnly);
        Settings s = front_.store().GetSettings();
        s.OtherHostNames = c.otherNames;
        ASSERT_TRUE(front_.store().SetSettings(s));
        auto res = front_.get("/", {{"Host", c.host}});
        ASSERT_TRUE(res) << c.host;
        EXPECT_EQ(res->status, c.want) << c.host << " loopback only " << c.loopbackOnly << ", others " << c.otherNames;
        // The refusal names the setting only where it would help. On a loopback socket the list
        // has no effect, so those cases are left out.
        if (!c.loopbackOnly && c.want == 403) {
            EXPECT_NE(res->body.find("Other host names"), std::string::npos) << c.host << ": " << res->body;
        }
    }
}

// The setting is saved from the network form and kept in config.json.
TEST_F(FrontSafety, OtherHostNamesAreSavedWithTheNetworkForm) {
    // The blanks around the value are dropped on saving, while the one between the two names
    // stays, as it separates them.
    front_.action("/config/network", {{"port", "8777"}, {"other_host_names", " radio.example.org proxy.lan "}});
    EXPECT_EQ(front_.stored().settings.OtherHostNames, "radio.example.org proxy.lan");
    auto page = front_.get("/config");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(R"(name="other_host_names" value="radio.example.org proxy.lan")"), std::string::npos);
}

// Store, front and HTTP server are declared in this order because each refers to the one before it
// and must be destroyed first.
TEST(HttpServerBind, LoopbackAddressesAloneKeepTheHostCheck) {
    TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    auto front = Server::New(*store, nullptr);
    // Switched off beforehand, so the 403 below can only come from Bind recognising the loopback
    // address and switching it on again.
    front->SetLoopbackOnly(false);
    HttpServer http(*front);
    ASSERT_TRUE(http.Bind("127.0.0.1:0"));
    std::thread serving([&] { EXPECT_TRUE(http.Serve()); });
    {
        // The inner block closes the client's connection before Shutdown, which has three seconds
        // to finish.
        httplib::Client client("127.0.0.1", http.Port());
        auto res = client.Get("/", {{"Host", "rebind.evil.example"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << "bound to 127.0.0.1, the server keeps the check";
    }
    // Shutdown makes Serve return, and only then can the join end. A thread still joinable when
    // destroyed would terminate the whole test program.
    EXPECT_TRUE(http.Shutdown(std::chrono::seconds(3)));
    serving.join();
}

TEST_F(FrontSafety, StreamedDownloadsSendEachHeaderOnce) {
    // "Connection: close" is needed because RawExchange reads until the server closes the
    // connection; on a connection kept alive it would go on waiting after the answer.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(front_.port()) + "\r\nConnection: close\r\n\r\n";
    for (const char* path : {"/export/sessions.csv?period=1d", "/config/backup/export?config=on&data=on",
                             "/export/listeners.csv", "/"}) {
        // Read raw because the client's get_header_value returns a single value and would hide a
        // header sent twice. The plain page "/" is checked along with the downloads.
        const std::string answer = RawExchange(front_.port(), std::string("GET ") + path + " HTTP/1.1\r\n" + host);
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << path << "\n" << answer.substr(0, 300);
        EXPECT_EQ(headerCount(answer, "Content-Type"), 1u) << path << "\n" << answer.substr(0, 600);
        EXPECT_EQ(headerCount(answer, "X-Frame-Options"), 1u) << path;
    }
}

TEST_F(FrontSafety, EveryAnswerRefusesFramingAndSniffing) {
    for (const char* path : {"/", "/listeners", "/sessions", "/config", "/config/backup", "/config/clean",
                             "/config/import", "/export/sessions.csv", "/export/listeners.csv", "/logo.png", "/nope"}) {
        auto res = front_.get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << path;
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << path;
        const std::string csp = res->get_header_value("Content-Security-Policy");
        EXPECT_TRUE(Contains(csp, "frame-ancestors 'none'")) << path << ": " << csp;
        EXPECT_TRUE(Contains(csp, "default-src 'none'")) << path << ": " << csp;
        EXPECT_FALSE(Contains(csp, "http")) << "no other host: " << csp;
    }
    auto refused = front_.get("/", {{"Host", "evil.example"}});
    EXPECT_EQ(refused->get_header_value("X-Frame-Options"), "DENY") << "refusals too";
}

TEST_F(FrontSafety, CsvCellsThatASpreadsheetWouldRunAreDefused) {
    Sample sample;
    sample.StreamID = stream_;
    // The current time puts the listeners inside the period=1d that the session export asks for
    // below.
    sample.Time = Instant::Now();
    sample.Online = true;
    sample.Listeners = 2;
    Listener l;
    l.Key = l.IP = "10.0.0.7";
    l.Agent = "=HYPERLINK(\"http://evil.example\",\"x\")";
    l.City = "@SUM(A1)";
    l.Connected = 30;
    // The copy keeps the stream times and changes the address and both texts, so the two listeners
    // together cover the four leading signs =, @, - and +.
    Listener m = l;
    m.Key = m.IP = "10.0.0.8";
    m.Agent = "-1+1";
    m.City = "+1";
    front_.store().Ingest(stream_, sample, {l, m}, nullptr);

    auto live = front_.get("/export/listeners.csv");
    ASSERT_TRUE(live);
    EXPECT_TRUE(Contains(live->body, ",'@SUM(A1),")) << live->body;
    EXPECT_TRUE(Contains(live->body, ",'+1,")) << live->body;
    // A comma directly followed by the sign would be a cell that went out without the apostrophe
    // in front.
    EXPECT_FALSE(Contains(live->body, ",=")) << live->body;
    EXPECT_FALSE(Contains(live->body, ",-1")) << live->body;
    EXPECT_FALSE(Contains(live->body, ",@")) << live->body;

    auto sessions = front_.get("/export/sessions.csv?period=1d");
    ASSERT_TRUE(sessions);
    // The apostrophe goes in first and the CSV quoting around it: the cell contains quotes and a
    // comma, so it is wrapped in quotes and its inner ones are doubled. No later sample ends these
    // sessions, so the export has to include listeners who are still connected.
    EXPECT_TRUE(Contains(sessions->body, ",\"'=HYPERLINK(\"\"http://evil.example\"\",\"\"x\"\")\",")) << sessions->body;
    EXPECT_TRUE(Contains(sessions->body, ",'-1+1,")) << sessions->body;
    EXPECT_FALSE(Contains(sessions->body, ",=")) << sessions->body;
}

TEST_F(FrontSafety, PostsFromAnotherSiteAreRefusedByOriginOrReferer) {
    struct Case {
        httplib::Headers headers;
        int want;
    };
    const std::string self = "http://127.0.0.1:" + std::to_string(front_.port());
    // The second case starts with the front's own address and goes on as another host name, which
    // a mere prefix comparison would accept. With neither header the post is accepted, as from
    // clients that send none.
    const Case cases[] = {
        {{{"Referer", "http://evil.example/form.html"}}, 403},
        {{{"Referer", self + ".evil.example/"}}, 403},
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Referer", self + "/config"}}, 303},
        {{{"Origin", self}, {"Referer", self + "/config"}}, 303},
        {{}, 303},
    };
    for (const Case& c : cases) {
        const std::string name = "Renamed " + std::to_string(c.want);
        auto res = front_.post("/config/station/edit", {{"name", name}}, c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.want) << (c.headers.empty() ? "" : c.headers.begin()->second);
        // The status alone is not enough: the name must have changed exactly when the post was
        // accepted.
        EXPECT_EQ(front_.store().PrimaryStation().Name == name, c.want == 303);
        // Put back after each case, since the accepted ones all send "Renamed 303"; otherwise a
        // later post that saved nothing would still find the expected name.
        ASSERT_TRUE(front_.store().UpdateStation(front_.store().PrimaryStation().ID, "Station"));
    }
}

TEST_F(FrontSafety, LoginUserWithAnEmptyPasswordIsRefusedWithAMessage) {
    const std::string before = *ReadFile(dir_.path() + "/config.json");
    auto res = front_.post("/config/password", {{"dashboard_user", "admin"}, {"dashboard_pass", ""},
                                                {"protect_all_pages", "on"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    // Refusal and success both answer with 303, so only the page behind the Location tells them
    // apart.
    const std::string location = res->get_header_value("Location");
    EXPECT_EQ(*ReadFile(dir_.path() + "/config.json"), before) << "nothing saved";
    EXPECT_TRUE(front_.store().GetSettings().DashboardUser.empty());
    EXPECT_EQ(status("/config"), 200) << "no login in force";
    const std::string page = front_.get(location)->body;
    EXPECT_TRUE(Contains(page, "✗ Not saved: a login needs a password.")) << location;

    // With a password stored, an empty field keeps it (renaming the user).
    EXPECT_EQ(front_.action("/config/password", {{"dashboard_user", "admin"}, {"dashboard_pass", "pw"}}),
              "/config?saved=access");
    // The first post put a login in force, so this one has to send it. The empty password field
    // now means "keep": root logs in with "pw" afterwards.
    EXPECT_EQ(front_.action("/config/password", {{"dashboard_user", "root"}, {"dashboard_pass", ""}},
                            basic("admin", "pw")),
              "/config?saved=access");
    EXPECT_EQ(status("/config", basic("root", "pw")), 200);
}

TEST_F(FrontSafety, ProtectAllPagesPutsEveryPageAndExportBehindTheLogin) {
    // The unknown path is in the list to show that even a missing page asks for the login first.
    const char* paths[] = {"/", "/listeners", "/sessions", "/export/sessions.csv", "/export/listeners.csv", "/nope"};
    setLogin("admin", "pw");
    // Compared with "not 401" rather than 200, because /nope is no page and answers differently
    // from the others.
    for (const char* p : paths) EXPECT_NE(status(p), 401) << p << ": open while the setting is off";

    EXPECT_EQ(front_.action("/config/password",
                            {{"dashboard_user", "admin"}, {"dashboard_pass", ""}, {"protect_all_pages", "on"}},
                            basic("admin", "pw")),
              "/config?saved=access");
    EXPECT_TRUE(front_.store().GetSettings().ProtectAllPages);
    EXPECT_TRUE(Contains(front_.get("/config", basic("admin", "pw"))->body,
                         R"~(<input type="checkbox" name="protect_all_pages" checked> Protect all pages with the login)~"));
    for (const char* p : paths) {
        EXPECT_EQ(status(p), 401) << p;
        EXPECT_NE(status(p, basic("admin", "pw")), 401) << p;
    }
    EXPECT_EQ(status("/logo.png"), 200) << "the logo stays open";

    // Protection without a user must not ask for a login, as no answer could satisfy it and
    // everybody would be shut out.
    setLogin("", "", true);
    for (const char* p : paths) EXPECT_NE(status(p), 401) << p << ": no login set, nothing to ask";
}

TEST_F(FrontSafety, WrongLoginsAreThrottledPerAddressAndLogged) {
    setLogin("admin", "right password");
    ::testing::internal::CaptureStderr();
    struct Case {
        const char* user;
        const char* pass;
        int want;
    };
    // Four refused logins stand between the two good ones. If the last success did not clear the
    // count, the guesses that follow would reach the limit of five too early and get 429 instead
    // of 401. "Admin" shows that the user name is compared with its case.
    const Case cases[] = {
        {"admin", "right password", 200}, {"admin", "wrong", 401}, {"nobody", "right password", 401},
        {"Admin", "right password", 401}, {"", "", 401},           {"admin", "right password", 200},
    };
    for (const Case& c : cases) EXPECT_EQ(status("/config", basic(c.user, c.pass)), c.want) << c.user << ":" << c.pass;

    // A success forgave the address; five wrong ones within the minute lock it.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(status("/config", basic("admin", "guess")), 401) << i;
    // The fifth wrong login is itself answered with the lock, not with one more 401.
    auto locked = front_.get("/config", basic("admin", "guess"));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 429);
    const std::string retry = locked->get_header_value("Retry-After");
    ASSERT_FALSE(retry.empty());
    // Retry-After is given in seconds. The range allows for a wait of a minute of which up to five
    // seconds have already passed; the check for an empty value above keeps stoi from throwing.
    const int wait = std::stoi(retry);
    EXPECT_GE(wait, 55);
    EXPECT_LE(wait, 60);
    auto right = front_.get("/config", basic("admin", "right password"));
    EXPECT_EQ(right->status, 429) << "not even the right password during the wait";
    EXPECT_FALSE(right->get_header_value("Retry-After").empty());
    // This page needs no login while ProtectAllPages is off, so the lock does not reach it.
    EXPECT_EQ(status("/"), 200) << "open pages stay open";

    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(log, "wrong login from 127.0.0.1")) << log;
    EXPECT_TRUE(Contains(log, "login from 127.0.0.1 refused for")) << log;
    EXPECT_FALSE(Contains(log, "guess")) << log;
    // The word "wrong" is part of the log message itself, so the password of the same spelling is
    // looked for only at the end of a line.
    EXPECT_FALSE(Contains(log, "wrong\n")) << log;
}

TEST_F(FrontSafety, AWrongUserNameCostsWhatAWrongPasswordCosts) {
    setLogin("admin", "right password");
    // Each check runs one Argon2id verification (about a quarter second); an
    // early answer for an unknown user would be a thousand times faster.
    auto timed = [&](const char* user) {
        auto started = std::chrono::steady_clock::now();
        // The two wrong logins of this test stay below the five that lock an address, so both are
        // really checked and get 401.
        EXPECT_EQ(status("/config", basic(user, "not it")), 401);
        return std::chrono::steady_clock::now() - started;
    };
    const auto wrongPassword = timed("admin");
    const auto wrongUser = timed("mallory");
    // The factor of four leaves room for a busy machine: if the wrong password takes 240 ms, the
    // wrong user must take more than 60 ms, which an answer without the verification would not
    // reach.
    EXPECT_GT(wrongUser * 4, wrongPassword) << "wrong user " << wrongUser.count() << " ns, wrong password "
                                            << wrongPassword.count() << " ns";
}

}  // namespace
}  // namespace sonarik::web
