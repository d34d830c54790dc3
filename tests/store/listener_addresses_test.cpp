// Listener addresses kept truncated or hashed: located in full first, then
// reduced before the live view, active-sessions.json or a day file sees them.
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "model/json.h"
#include "recording_support.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;
namespace fs = std::filesystem;

// Keeps the addresses it was asked for, as copies, since a string_view need not outlive the call.
// Lookup is const, so the set is mutable.
class RecordingGeo : public GeoResolver {
public:
    GeoLocation Lookup(std::string_view ip) const override {
        asked.insert(std::string(ip));
        return ip == "1.2.3.4" ? GeoLocation{"DE", "Germany", "Berlin", "Berlin"} : GeoLocation{};
    }
    mutable std::set<std::string> asked;
};

const std::vector<std::string> kFullAddresses = {"1.2.3.4", "1.2.3.99", "2001:db8:abcd:12::5"};

// Two polls of three listeners (one with a key the collector made from its
// address), then one without them past the gap, so that their sessions are
// written; on the given day.
void record(Store& store, const GeoResolver& geo, const std::string& day) {
    // The day goes into the times of the samples, and with them into the name of the day file the
    // sessions end up in.
    const Instant t = At((day + "T10:00:00Z").c_str());
    auto listeners = [](int64_t connected) {
        return std::vector<Listener>{{"st|ice|/m|7", "1.2.3.4", "VLC", connected},
                                     {"st|ice|/m|1.2.3.99:1", "1.2.3.99", "VLC", connected},
                                     {"st|ice|/m|9", "2001:db8:abcd:12::5", "VLC", connected}};
    };
    store.Ingest("st", Sample{"st", t, true, 3}, listeners(5), &geo);
    store.Ingest("st", Sample{"st", t.AddSeconds(30), true, 3}, listeners(35), &geo);
    // This comes 270 s after the last listing. The tests here set no session gap, so the store's
    // default has to be shorter than that for the sessions to be written.
    store.Ingest("st", Sample{"st", t.AddSeconds(300), true, 0}, {}, &geo);
}

// Every file below dir that holds one of the full addresses.
std::vector<std::string> filesWithFullAddresses(const std::string& dir) {
    // Searches the raw bytes of every regular file at any depth, so an address also shows up in a
    // file the tests do not otherwise look at.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string text = ReadFile(e.path().string()).value_or("");
        for (const std::string& ip : kFullAddresses)
            if (text.find(ip) != std::string::npos) found.push_back(e.path().string() + ": " + ip);
    }
    return found;
}

// Lines that do not parse are left out.
std::vector<Session> sessionsOf(const std::string& file) {
    std::vector<Session> out;
    RecordParser parser;
    for (const std::string& line : Lines(file))
        if (auto s = parser.Parse<Session>(line)) out.push_back(*s);
    return out;
}

class AddressesTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = OpenStore(dir / "data");
        ASSERT_TRUE(store->SaveStream(Stream{.ID = "st", .Name = "Main", .Enabled = true}).second);
    }
    // An ASSERT that fails in here leaves this helper only; the test calling it goes on.
    void setMode(const char* mode) {
        ASSERT_TRUE(store->UpdateSettings([&](Settings& s) {
            s.ListenerAddresses = mode;
            return Ok();
        }));
    }

    TempDir dir;
    std::unique_ptr<Store> store;
    RecordingGeo geo;
};

// Both modes run the same recording on an empty directory. The geo must have been asked for
// exactly the full addresses, while none of them may be found in the data directory afterwards.
TEST_F(AddressesTest, ReducedFormIsAllThatIsKeptAndTheGeoSawTheFullOne) {
    struct Case {
        const char* mode;
        // Tells whether a recorded address has the form this mode should give it.
        std::function<bool(const std::string&)> wantIP;
    };
    const Case cases[] = {
        {"truncated", [](const std::string& ip) { return ip == "1.2.3.0" || ip == "2001:db8:abcd::"; }},
        {"hashed", [](const std::string& ip) { return IsHashedAddress(ip); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The store is destroyed before its directory is removed. The configuration goes with it,
        // so the stream and the mode are set again.
        store.reset();
        fs::remove_all(dir / "data");
        store = OpenStore(dir / "data");
        ASSERT_TRUE(store->SaveStream(Stream{.ID = "st", .Name = "Main", .Enabled = true}).second);
        setMode(c.mode);
        // The geo object outlives the store, so the addresses of the mode before are cleared.
        geo.asked.clear();
        record(*store, geo, "2024-05-01");

        EXPECT_EQ(geo.asked, std::set<std::string>(kFullAddresses.begin(), kFullAddresses.end()));
        EXPECT_EQ(filesWithFullAddresses(dir / "data"), std::vector<std::string>{});
        const auto sessions = sessionsOf(dir / "data/sessions/2024-05-01.ndjson");
        ASSERT_EQ(sessions.size(), 3u);
        std::set<std::string> ips;
        for (const Session& s : sessions) {
            EXPECT_TRUE(c.wantIP(s.IP)) << s.IP;
            EXPECT_TRUE(s.Key == "st|ice|/m|7" || s.Key == "st|ice|/m|9" || s.Key == "st|ice|/m|" + s.IP + ":1")
                << s.Key;
            ips.insert(s.IP);
            if (s.Key == "st|ice|/m|7") {
                EXPECT_EQ(s.Country, "DE") << "located before it was reduced";
            }
        }
        // Unique listeners follow the reduced form: the two IPv4 addresses of
        // one network are one when truncated, two when hashed.
        EXPECT_EQ(ips.size(), std::string(c.mode) == "truncated" ? 2u : 3u);
    }
}

// The same listener is recorded on one day, again on that day after a restart, and on the next
// day. Its hash must be equal in the first two and different in the third.
TEST_F(AddressesTest, HashedAddressIsStableWithinADayAndChangesWithTheNext) {
    setMode("hashed");
    // Gives the recorded address of the listener whose key has no address in it, so the key can be
    // matched whatever the mode. An empty text means that no such session was written.
    auto hashOn = [&](const std::string& day) {
        record(*store, geo, day);
        for (const Session& s : sessionsOf(dir / ("data/sessions/" + day + ".ndjson")))
            if (s.Key == "st|ice|/m|7") return s.IP;
        return std::string();
    };
    const std::string first = hashOn("2024-05-01");
    EXPECT_TRUE(IsHashedAddress(first)) << first;
    // The file starts with the day its key is for, which is how a restart can tell whether the key
    // still applies.
    EXPECT_TRUE(ReadFile(dir / "data/address-key")->starts_with("2024-05-01 "));
    EXPECT_EQ(fs::status(dir / "data/address-key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the key is the owner's alone";
    // The same day after a restart: the key comes from its file.
    store = OpenStore(dir / "data");
    record(*store, geo, "2024-05-01");
    // Both recordings are in this file by now. A set of one means the hash did not change between
    // them.
    std::set<std::string> sameDay;
    for (const Session& s : sessionsOf(dir / "data/sessions/2024-05-01.ndjson"))
        if (s.Key == "st|ice|/m|7") sameDay.insert(s.IP);
    EXPECT_EQ(sameDay, std::set<std::string>{first});

    const std::string next = hashOn("2024-05-02");
    EXPECT_TRUE(IsHashedAddress(next)) << next;
    EXPECT_NE(next, first);
    const std::string keyFile = *ReadFile(dir / "data/address-key");
    EXPECT_TRUE(keyFile.starts_with("2024-05-02 ")) << "yesterday's key is replaced, not kept beside: " << keyFile;
}

// At first the full address is on disk, in the key as well as in the IP field. Changing the mode
// must rewrite the open sessions at once: the files and the live view are checked before the next
// poll.
TEST_F(AddressesTest, ChangingTheSettingReducesTheSessionsOpenNow) {
    store->Ingest("st", Sample{"st", At("2024-05-01T10:00:00Z"), true, 1},
                  {Listener{"st|ice|/m|1.2.3.99:0", "1.2.3.99", "VLC", 5}}, &geo);
    EXPECT_NE(ReadFile(dir / "data/active-sessions.json")->find("1.2.3.99"), std::string::npos);
    setMode("truncated");
    EXPECT_EQ(filesWithFullAddresses(dir / "data"), std::vector<std::string>{});
    ASSERT_EQ(store->Live().at(0).listeners.size(), 1u);
    EXPECT_EQ(store->Live().at(0).listeners[0].IP, "1.2.3.0");
    // The listener polled again continues its session under the reduced key.
    store->Ingest("st", Sample{"st", At("2024-05-01T10:00:30Z"), true, 1},
                  {Listener{"st|ice|/m|1.2.3.99:0", "1.2.3.99", "VLC", 35}}, &geo);
    // The poll again brings the full address. If its key were not reduced like that of the open
    // session, a second session would open and the count would be 2.
    EXPECT_EQ(store->Live().at(0).active, 1);
}

}  // namespace
}  // namespace sonarik
