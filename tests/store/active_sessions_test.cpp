// active-sessions.json rewritten at most once per save interval, with the
// sessions opened in between in its journal: a kill at any moment (the data
// directory copied as it stands) loses no session and records none twice;
// the saver thread catches up within the interval; Shutdown writes it all.
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "model/json.h"
#include "recording_support.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

Listener listener(const std::string& key, int64_t connected) { return Listener{key, "1.2.3.4", "VLC/3.0", connected}; }

class SavedSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = OpenStore(dir.path());
        Settings s = store->GetSettings();
        s.SessionGapSec = 90;
        ASSERT_TRUE(store->SetSettings(s));
        ASSERT_TRUE(store->SaveStream(Stream{.ID = "st", .Name = "Main", .Enabled = true}).second);
    }

    void poll(Store& st, int64_t offset, std::vector<Listener> ls) {
        Instant t = t0.AddSeconds(offset);
        st.Ingest("st", Sample{"st", t, true, int64_t(ls.size())}, std::move(ls), nullptr);
    }

    // The data directory as a kill -9 would leave it now.
    std::string killedCopy(const std::string& name) {
        std::string copy = kills / name;
        fs::copy(dir.path(), copy, fs::copy_options::recursive);
        return copy;
    }

    // Starts on a copy, lets every listener go and returns each key's recorded
    // session ends: one per session written, so a key listed twice was doubled.
    std::map<std::string, std::vector<std::string>> recordedAfterRestart(const std::string& copy) {
        auto restarted = OpenStore(copy);
        poll(*restarted, 3600, {});
        std::map<std::string, std::vector<std::string>> ends;
        RecordParser parser;
        for (const auto& line : Lines(copy + "/sessions/2024-05-01.ndjson"))
            if (auto s = parser.Parse<Session>(line)) ends[s->Key].push_back(FormatRFC3339(s->End));
        return ends;
    }

    ZoneGuard zone{"UTC"};
    TempDir dir, kills;
    std::unique_ptr<Store> store;
    Instant t0 = At("2024-05-01T12:00:00Z");
};

TEST_F(SavedSessionsTest, AKillBetweenRewritesLosesNoSessionAndDoublesNone) {
    store->SetSaveInterval(std::chrono::hours(1));  // only the first ingest rewrites the file
    using Ends = std::map<std::string, std::vector<std::string>>;
    const std::string at0 = "2024-05-01T12:00:00Z", at30 = "2024-05-01T12:00:30Z", at60 = "2024-05-01T12:01:00Z",
                      at200 = "2024-05-01T12:03:20Z";
    poll(*store, 0, {listener("a", 10), listener("b", 10)});
    poll(*store, 30, {listener("a", 40), listener("b", 40), listener("c", 5)});
    const std::string opened = killedCopy("opened");
    poll(*store, 60, {listener("a", 70), listener("c", 35), listener("d", 0)});
    const std::string missing = killedCopy("missing");
    poll(*store, 200, {listener("c", 175), listener("d", 140), listener("e", 3)});  // a and b are closed
    const std::string closed = killedCopy("closed");
    store->Shutdown();
    const std::string stopped = killedCopy("stopped");
    // Killed between the rewrite and the journal started afresh: the journal
    // still names the text the file had before.
    const std::string betweenFiles = killedCopy("between files");
    fs::copy_file(missing + "/active-sessions.journal", betweenFiles + "/active-sessions.journal",
                  fs::copy_options::overwrite_existing);

    struct Case {
        std::string name, copy;
        Ends want;  // what a kill loses is the LastSeen of the ingests since the rewrite
    };
    const Case cases[] = {
        {"a session opened since the rewrite", opened, {{"a", {at0}}, {"b", {at0}}, {"c", {at30}}}},
        {"a listener missing within the gap", missing, {{"a", {at0}}, {"b", {at0}}, {"c", {at30}}, {"d", {at60}}}},
        {"sessions closed since the rewrite", closed,
         {{"a", {at60}}, {"b", {at30}}, {"c", {at30}}, {"d", {at60}}, {"e", {at200}}}},
        {"an orderly stop", stopped, {{"a", {at60}}, {"b", {at30}}, {"c", {at200}}, {"d", {at200}}, {"e", {at200}}}},
        {"between the file and its journal", betweenFiles,
         {{"a", {at60}}, {"b", {at30}}, {"c", {at200}}, {"d", {at200}}, {"e", {at200}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(recordedAfterRestart(c.copy), c.want) << c.name;
}

TEST_F(SavedSessionsTest, ASessionClosedAfterMidnightSinceTheRewriteIsNotDoubled) {
    store->SetSaveInterval(std::chrono::hours(1));
    t0 = At("2024-05-01T23:59:50Z");
    poll(*store, 0, {listener("a", 10)});   // the file lists a as last seen before midnight
    poll(*store, 20, {listener("a", 30)});  // after midnight, not yet in the file
    poll(*store, 200, {});                   // a is closed into the next day's file
    auto restarted = OpenStore(killedCopy("after midnight"));
    EXPECT_EQ(restarted->Live()[0].active, 0);
    restarted->Shutdown();
    EXPECT_EQ(Lines(kills / "after midnight/sessions/2024-05-02.ndjson").size(), 1u);
}

TEST_F(SavedSessionsTest, AJournalOutlivingItsFileAddsNothing) {
    store->SetSaveInterval(std::chrono::hours(1));
    poll(*store, 0, {listener("a", 10)});
    poll(*store, 30, {listener("a", 40), listener("b", 5)});  // b is in the journal alone
    ASSERT_TRUE(store->CleanData());
    auto restarted = OpenStore(killedCopy("cleaned"));
    EXPECT_EQ(restarted->Live()[0].active, 0);
    // The first ingest after the clean writes the file and its journal anew.
    poll(*store, 60, {listener("c", 5)});
    poll(*store, 90, {listener("c", 35), listener("d", 5)});
    restarted = OpenStore(killedCopy("after the clean"));
    EXPECT_EQ(restarted->Live()[0].active, 2);
}

TEST_F(SavedSessionsTest, TheSaverWritesWithinTheIntervalAndStartsTheJournalAfresh) {
    store->SetSaveInterval(milliseconds(100));
    poll(*store, 0, {listener("a", 10)});
    poll(*store, 30, {listener("a", 40), listener("b", 5)});
    const std::string file = dir / "active-sessions.json";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(file)->find("2024-05-01T12:00:30Z") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited for the saver to write the second poll";
        std::this_thread::sleep_for(milliseconds(20));
    }
    auto journal = Lines(dir / "active-sessions.journal");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_TRUE(journal[0].starts_with("{\"follows\":\"active-sessions.json\"")) << journal[0];
    auto restarted = OpenStore(killedCopy("saved"));
    EXPECT_EQ(restarted->Live()[0].active, 2);
}

}  // namespace
}  // namespace sonarik
