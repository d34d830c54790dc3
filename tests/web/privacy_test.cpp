// Listener addresses truncated or hashed, end to end: recorded from the
// imitation SHOUTcast server through the real collector, no full address
// reaches a file of the data directory, a page or an export, while the unique
// listeners follow the reduced form.
#include <filesystem>

#include <gtest/gtest.h>

#include "collect/collector.h"
#include "collect/fake_server.h"
#include "web/front_fixture.h"

namespace sonarik::web {
namespace {

using namespace sonarik::testing;

// Follows listener addresses from a poll to everything the server shows or stores, once for each
// reducing mode. The imitation server hands out full addresses, the collector polls them, and the
// store ingests them together with this resolver. The outputs are then searched for the original
// text, first while the listeners are connected and again after they have left. The resolver knows
// one exact full address and nothing else, so a country in the export proves that the lookup came
// before the reduction. A second test covers choosing the mode on the configuration page.
class LocatingGeo : public GeoResolver {
public:
    GeoLocation Lookup(std::string_view ip) const override {
        return ip == "198.51.100.23" ? GeoLocation{"DE", "Germany", "Berlin", "Berlin"} : GeoLocation{};
    }
};

// Two listeners of one IPv4 network (the second without an ID of its own, so
// that the collector keys it by its address) and one behind a proxy that
// names its IPv6 address.
const std::vector<std::string> kFullAddresses = {"198.51.100.23", "198.51.100.200", "2001:db8:abcd:12::5",
                                                 "10.9.9.9"};

ShoutcastConfig imitation() {
    ShoutcastConfig cfg;
    cfg.current = 3;
    cfg.rows = {{"198.51.100.23", "VLC/3.0.18", "77", "", 120},
                {"198.51.100.200", "Winamp/5.9", "", "", 30},
                {"10.9.9.9", "foobar2000", "", "2001:db8:abcd:12::5", 40}};
    return cfg;
}

// Returns one entry for each full address that occurs in the text, labelled with the place, so
// that a failure tells both what leaked and where.
std::vector<std::string> fullAddressesIn(const std::string& where, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& ip : kFullAddresses)
        if (text.find(ip) != std::string::npos) found.push_back(where + ": " + ip);
    return found;
}

TEST(ListenerAddressModes, NoFullAddressReachesAFilePageExportOrAPIAnswer) {
    struct Case {
        const char* mode;
        const char* uniqueListeners;
    };
    // Truncated, the two IPv4 listeners fall together into one network and the IPv6 one stays
    // apart, which makes 2. Hashed, each of the three addresses keeps a value of its own, which
    // makes 3.
    const Case cases[] = {{"truncated", "2"}, {"hashed", "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SandboxHome home;
        TempDir dir;
        LiveFront front(dir.path());
        Store& st = front.store();
        // The mode has to be set before the first Ingest, because the search below also covers
        // what that call stores. Each mode gets a new directory, so nothing from the other one is
        // found.
        ASSERT_TRUE(st.UpdateSettings([&](Settings& s) {
            s.ListenerAddresses = c.mode;
            return Ok();
        }));
        FakeServer server(shoutcastHandler(imitation()));
        const Stream stream = st.SaveStream(Stream{.StationID = st.PrimaryStation().ID, .Name = "Main",
                                                   .Type = kShoutcast2, .Host = "127.0.0.1", .Port = server.port(),
                                                   .SID = 1, .AdminUser = "admin", .AdminPass = "secret",
                                                   .Enabled = true})
                                  .first;
        const Collector collector(std::chrono::seconds(5), "privacy-test");
        const LocatingGeo geo;
        // The second poll sees the same three listeners and must continue their sessions; the
        // count of 3 sessions at the end would be higher if it opened new ones.
        for (int poll = 0; poll < 2; ++poll) {
            PollResult got = collector.Poll(Context{}, stream);
            ASSERT_TRUE(got.sample.Online) << got.sample.Err;
            ASSERT_EQ(got.listeners.size(), 3u);
            st.Ingest(stream.ID, got.sample, got.listeners, &geo);
        }

        std::vector<std::string> found;
        // Runs twice, since live listeners and ended sessions appear on different pages. Finds are
        // collected rather than failed on the spot, so one comparison lists them all. An ASSERT in
        // here leaves the lambda only, not the test.
        auto scanPages = [&](const char* when) {
            for (const char* path : {"/", "/listeners", "/export/listeners.csv", "/sessions", "/sessions?unique=on",
                                     "/export/sessions.csv", "/config", "/api/v1/live", "/api/v1/sessions",
                                     "/api/v1/stats?unique=on", "/metrics"}) {
                auto res = front.get(path);
                ASSERT_TRUE(res) << path;
                EXPECT_EQ(res->status, 200) << path;
                for (auto& f : fullAddressesIn(std::string(when) + " " + path, res->body)) found.push_back(f);
            }
        };
        scanPages("connected");
        const std::string listeners = front.get("/export/listeners.csv")->body;
        EXPECT_NE(listeners.find("Germany"), std::string::npos) << "located before it was reduced:\n" << listeners;

        // The listeners leave; their sessions are written to the day file.
        st.Ingest(stream.ID, Sample{stream.ID, Instant::Now().AddSeconds(600), true}, {}, &geo);
        // From here on the sessions have ended, so the pages and the files below are searched with
        // the finished sessions in them.
        scanPages("gone");
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (!e.is_regular_file()) continue;
            for (auto& f : fullAddressesIn(e.path().string(), ReadFile(e.path().string()).value_or("")))
                found.push_back(f);
        }
        // Compared with an empty list instead of testing for emptiness, so that a failure prints
        // every place and address.
        EXPECT_EQ(found, std::vector<std::string>{});

        const std::string unique = front.get("/sessions?unique=on")->body;
        EXPECT_NE(unique.find(std::string("<span class=\"n\">") + c.uniqueListeners +
                              "</span><span class=\"l\">unique listeners"),
                  std::string::npos)
            << unique;
        // The number of sessions stays 3 in both modes: reducing addresses may merge listeners but
        // not their sessions.
        EXPECT_NE(front.get("/sessions")->body.find("<span class=\"n\">3</span><span class=\"l\">sessions"),
                  std::string::npos);
    }
}

TEST(ListenerAddressModes, ConfigurationPageSaysWhatIsStored) {
    SandboxHome home;
    TempDir dir;
    LiveFront front(dir.path());
    struct Case {
        const char* posted;
        const char* stored;
        const char* says;
    };
    // The last case posts a word that is not a mode; the setting then reads full, and the page has
    // to say so.
    const Case cases[] = {
        {"truncated", "truncated", "Stored: each listener's network only"},
        {"hashed", "hashed", "Stored: a keyed hash of each address"},
        {"full", "full", "Stored: each listener's full address"},
        {"everything", "full", "Stored: each listener's full address"},
    };
    for (const Case& c : cases) {
        // The cases share one server and run in order, each post replacing the mode before it. The
        // expected value is the address the form is sent on to, including the section of the page.
        EXPECT_EQ(front.action("/config/addresses", {{"listener_addresses", c.posted}}),
                  "/config?saved=addresses#privacy");
        EXPECT_EQ(front.store().GetSettings().ListenerAddresses, c.stored) << c.posted;
        const std::string page = front.get("/config")->body;
        EXPECT_NE(page.find(c.says), std::string::npos) << c.posted;
        // The selected option has to follow the stored mode, not the posted word.
        EXPECT_NE(page.find(std::string("<option value=\"") + c.stored + "\" selected>"), std::string::npos);
    }
}

}  // namespace
}  // namespace sonarik::web
