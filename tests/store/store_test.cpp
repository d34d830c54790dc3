/*
 * Tests Store against real files in temporary directories, through its public calls and through
 * what it leaves on disk. A typical test plants a file or opens an empty directory, makes a
 * change, and then checks both the live object and config.json, often by opening the directory a
 * second time. The same rules come back throughout: values are normalised on the way in, repairs
 * made at load are written back, and a change that cannot be saved leaves memory and file as they
 * were. Table-driven tests start a fresh directory for each case, except the change-counter test,
 * whose cases run in order on one store. The later tests cover active-sessions.json, which
 * Shutdown writes and Open reads to resume listening sessions.
 */
#include "store/store.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/log.h"
#include "model/json.h"
#include "store/password.h"
#include "support/temp_dir.h"

namespace sonarik {
namespace {

using testing::TempDir;

// Returns null after recording a failure that does not stop the test, so a caller for whom a
// failed open is plausible asserts on the pointer before using it.
std::unique_ptr<Store> openOK(const std::string& dir) {
    auto s = Store::Open(dir);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? std::move(*s) : nullptr;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not the
// calling test.
void writeConfig(const TempDir& dir, const std::string& text) { ASSERT_TRUE(WriteFileAtomic(dir / "config.json", text)); }

TEST(StoreOpen, EmptyDirectoryGetsDefaultConfigAndOneStation) {
    // Neither sub nor data exists yet, so Open has to create the parent directories as well as its
    // own subfolders.
    TempDir dir;
    auto store = openOK(dir / "sub/data");
    ASSERT_TRUE(store);
    EXPECT_TRUE(FileExists(dir / "sub/data/samples"));
    EXPECT_TRUE(FileExists(dir / "sub/data/sessions"));
    EXPECT_EQ(store->GetSettings(), DefaultSettings());
    Station st = store->PrimaryStation();
    EXPECT_EQ(st.Name, "Radiostation");
    EXPECT_EQ(st.ID.size(), 12u);
    std::string text = *ReadFile(dir / "sub/data/config.json");
    // The start and end of the file are compared as exact text, which fixes the two-space
    // indentation, the key order, null for an empty stream list and the absence of a final
    // newline.
    EXPECT_TRUE(text.starts_with("{\n  \"stations\": [\n    {\n      \"id\": \"" + st.ID + "\",\n"));
    EXPECT_NE(text.find("\"streams\": null,\n  \"settings\": {\n    \"poll_seconds\": 30,"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    struct stat sb {};
    ASSERT_EQ(stat((dir / "sub/data/config.json").c_str(), &sb), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: the owner may
    // write, everybody else may only read.
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
}

TEST(StoreOpen, KeepsFirstStationAndRepointsStreams) {
    // Station b is dropped because only the first one is kept. Stream s1 pointed to b, so it must
    // move to a, or it would refer to a station that no longer exists.
    TempDir dir;
    writeConfig(dir, R"({"stations":[{"id":"a","name":"One"},{"id":"b","name":"Two"}],
        "streams":[{"id":"s1","station_id":"b","name":"Main","sid":3}],"settings":{"poll_seconds":15}})");
    auto store = openOK(dir.path());
    EXPECT_EQ(store->PrimaryStation(), (Station{"a", "One"}));
    EXPECT_EQ(store->Streams().at(0).StationID, "a");
    // The repair reached the file.
    auto again = openOK(dir.path());
    EXPECT_EQ(again->Streams().at(0).StationID, "a");
    EXPECT_EQ(ReadFile(dir / "config.json")->find("\"Two\""), std::string::npos);
}

TEST(StoreOpen, SettingsNormalisedAtLoad) {
    struct Case {
        const char* name;
        const char* settings;
        Settings want;
    };
    // The expected values are built in layers, each copied from the one before, so a case spells
    // out only the fields in which it differs.
    Settings defaults = DefaultSettings();
    // What a file holding just poll_seconds 20 loads as. Retention and session gap stay at the 0
    // of a missing key, while fields not changed here take their defaults.
    Settings gapZero = defaults;
    gapZero.PollSeconds = 20;
    gapZero.RetentionDays = 0;
    gapZero.SessionGapSec = 0;
    gapZero.GeoAutoUpdate = true;  // geo_update_days 0 turns auto-update on
    // With geo_update_days at 7 the rule for 0 does not apply, so auto-update stays off. The URL
    // is still the default copied from above, which is how the two cases prove that a retired
    // address was replaced.
    Settings retired = gapZero;
    retired.GeoUpdateDays = 7;
    retired.GeoAutoUpdate = false;
    Settings alerting = gapZero;
    alerting.AlertWebhookURL = "https://hooks.example/x";
    alerting.AlertFailedPolls = 5;
    // An explicit 0 is a valid minimum and is kept, whereas a missing or a negative value gives
    // the default. The loader therefore has to tell a missing key from a 0.
    Settings everySession = gapZero;
    everySession.MinSessionSec = 0;
    // Each fragment becomes the value of "settings" in a complete file. The first case shows that
    // poll_seconds decides for the whole block: without it even the given port 9000 and user bob
    // are dropped.
    const Case cases[] = {
        {"missing poll_seconds takes all defaults", R"({"port":9000,"dashboard_user":"bob"})", defaults},
        {"no settings at all", R"(null)", defaults},
        {"gap stays 0 at load", R"({"poll_seconds":20})", gapZero},
        {"retired country url replaced",
         R"({"poll_seconds":20,"geo_update_days":7,"geo_url":"https://download.db-ip.com/free/dbip-country-lite-{YYYY}-{MM}.csv.gz"})",
         retired},
        {"retired whois url replaced, port -1",
         R"({"poll_seconds":20,"geo_update_days":7,"port":-1,"geo_url":"https://raw.githubusercontent.com/sapics/ip-location-db/main/geo-whois-asn-country/geo-whois-asn-country-ipv4-num.csv"})",
         retired},
        {"alert settings kept", R"({"poll_seconds":20,"alert_webhook_url":"https://hooks.example/x","alert_failed_polls":5})",
         alerting},
        {"alert threshold below 1 is the default",
         R"({"poll_seconds":20,"alert_failed_polls":-2})", gapZero},
        {"minimum session 0 counts every session", R"({"poll_seconds":20,"min_session_sec":0})", everySession},
        {"negative minimum session is the default", R"({"poll_seconds":20,"min_session_sec":-5})", gapZero},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeConfig(dir, std::string(R"({"stations":[{"id":"a","name":"A"}],"settings":)") + c.settings + "}");
        auto store = openOK(dir.path());
        // Compares the whole Settings value, so a field that changes by accident fails the case
        // too.
        EXPECT_EQ(store->GetSettings(), c.want) << c.name;
    }
}

TEST(StoreOpen, PlainPasswordOfOlderFileIsHashedAndStillVerifies) {
    TempDir dir;
    writeConfig(dir, R"({"stations":[{"id":"a","name":"A"}],"settings":{"poll_seconds":30,"dashboard_user":"admin","dashboard_pass":"s3cret"}})");
    auto store = openOK(dir.path());
    // Hashing happens during Open, before any call to SetSettings.
    std::string stored = store->GetSettings().DashboardPass;
    EXPECT_TRUE(IsStoredPasswordForm(stored));
    EXPECT_TRUE(VerifyPassword(stored, "s3cret"));
    EXPECT_FALSE(VerifyPassword(stored, "wrong"));
    std::string text = *ReadFile(dir / "config.json");
    // The file must have been rewritten as well: the plain text is gone from disk and the same
    // stored form that memory holds has taken its place.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find(stored), std::string::npos);
}

TEST(StoreOpen, MalformedConfigFailsAndIsLeftAlone) {
    // In order: text cut off in the middle, a wrong top-level type, a string where a number
    // belongs, and an object where a list belongs. Valid JSON of the wrong shape is refused like
    // broken JSON.
    for (const char* bad : {"{\"stations\": [", "[]", R"({"settings":{"poll_seconds":"30"}})", R"({"streams":{}})"}) {
        TempDir dir;
        writeConfig(dir, bad);
        auto store = Store::Open(dir.path());
        ASSERT_FALSE(store) << bad;
        EXPECT_TRUE(store.error().message().starts_with("config.json: ")) << store.error().message();
        // Open must not write defaults over a file it could not read, since that would destroy the
        // user's stations and streams.
        EXPECT_EQ(*ReadFile(dir / "config.json"), bad);
    }
}

TEST(StoreOpen, UnwritableConfigFailsWithError) {
    // A directory in the way of config.json.tmp makes the first save fail, also for root.
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / "config.json.tmp"));
    // There is no config.json yet, so Open must write one and cannot succeed without that save.
    auto store = Store::Open(dir.path());
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().message().find("config.json.tmp"), std::string::npos) << store.error().message();
}

TEST(StoreSettings, AChangeThatCannotBeSavedIsNotKept) {
    struct Case {
        const char* what;
        // Brings the calls to one signature. SaveStream returns the stream together with a Status,
        // hence the .second in the table.
        std::function<Status(Store&)> change;
    };
    const Case cases[] = {
        {"settings", [](Store& s) { Settings x = s.GetSettings(); x.PollSeconds = 77; return s.SetSettings(x); }},
        {"new stream", [](Store& s) { return s.SaveStream(Stream{.Name = "New"}).second; }},
        {"edited stream", [](Store& s) { return s.SaveStream(Stream{.ID = "kept", .Name = "Renamed"}).second; }},
        {"deleted stream", [](Store& s) { return s.DeleteStream("kept"); }},
        {"station name", [](Store& s) { return s.UpdateStation(s.PrimaryStation().ID, "Renamed"); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto store = openOK(dir.path());
        // An ID the store does not know is accepted and adds a stream under that ID, so the cases
        // can name it directly.
        ASSERT_TRUE(store->SaveStream(Stream{.ID = "kept", .Name = "Kept"}).second);
        // One listener opens one session, giving an active count of 1. The delete case needs it: a
        // failed delete must not have closed the sessions of the stream it was about to remove.
        store->Ingest("kept", Sample{"kept", Instant::Now()}, {Listener{"k", "1.1.1.1", "x", 5}}, nullptr);
        const std::string file = *ReadFile(dir / "config.json");
        const Settings settings = store->GetSettings();
        const Station station = store->PrimaryStation();
        ASSERT_TRUE(MakeDirs(dir / "config.json.tmp"));  // in the way of the save, also for root

        // The checks below run for every case, though each change is caught by one or two of them:
        // the added stream by the size, the edited one by the name, the deleted one by the size
        // and the active count.
        auto saved = c.change(*store);
        ASSERT_FALSE(saved) << c.what;
        EXPECT_NE(saved.error().message().find("config.json.tmp"), std::string::npos) << c.what;
        EXPECT_EQ(*ReadFile(dir / "config.json"), file) << c.what;
        EXPECT_EQ(store->GetSettings().PollSeconds, settings.PollSeconds) << c.what;
        EXPECT_EQ(store->PrimaryStation(), station) << c.what;
        ASSERT_EQ(store->Streams().size(), 1u) << c.what;
        EXPECT_EQ(store->Streams()[0].Name, "Kept") << c.what;
        EXPECT_EQ(store->Live()[0].active, 1) << c.what;  // the open session of the stream not deleted
    }
}

TEST(StoreSettings, SetSettingsNormalises) {
    TempDir dir;
    auto store = openOK(dir.path());
    // Starts from valid settings and spoils single fields, so that each result below can be traced
    // to one input.
    Settings in = store->GetSettings();
    in.PollSeconds = 1;
    in.SessionGapSec = 3;
    in.Port = 70000;
    in.GeoUpdateDays = 0;
    in.GeoURL = "";
    in.RetentionDays = -4;
    in.AlertFailedPolls = 0;
    ASSERT_TRUE(store->SetSettings(in));
    Settings got = store->GetSettings();
    // Values below a minimum are raised to it, 1 to 5 and 3 to 10, while the port 70000, beyond
    // the 16-bit range, falls back to 8777. A negative retention is left as it is.
    EXPECT_EQ(got.PollSeconds, 5);
    // Stricter than loading, where a missing gap stays 0: the minimum of 10 is applied when
    // settings are saved through SetSettings.
    EXPECT_EQ(got.SessionGapSec, 10);
    EXPECT_EQ(got.Port, 8777);
    EXPECT_EQ(got.GeoUpdateDays, 30);
    EXPECT_EQ(got.GeoURL, kDefaultGeoURL);
    EXPECT_EQ(got.RetentionDays, -4);
    EXPECT_EQ(got.AlertFailedPolls, kAlertFailedPollsDefault);
    // What was stored is what a restart reads.
    store.reset();
    EXPECT_EQ(openOK(dir.path())->GetSettings(), got);
}

TEST(StoreSettings, PasswordStoredHashedOnceAndClearedWhenEmpty) {
    TempDir dir;
    auto store = openOK(dir.path());
    Settings s = store->GetSettings();
    s.DashboardUser = "op";
    s.DashboardPass = "pw";
    ASSERT_TRUE(store->SetSettings(s));
    // The store hands back the stored form, not the typed password. A settings page that sends it
    // back unchanged must not cause it to be hashed again, or the password would stop matching.
    std::string hash = store->GetSettings().DashboardPass;
    ASSERT_TRUE(VerifyPassword(hash, "pw"));
    // Passing the stored form back keeps it unchanged.
    ASSERT_TRUE(store->SetSettings(store->GetSettings()));
    EXPECT_EQ(store->GetSettings().DashboardPass, hash);
    s.DashboardPass = "";
    ASSERT_TRUE(store->SetSettings(s));
    EXPECT_EQ(store->GetSettings().DashboardPass, "");
}

TEST(StoreSettings, ConcurrentUpdatesOfDifferentFieldsAllStay) {
    // Two pages saving at once, each counting up its own field: an update made
    // from a copy read before the other's save would undo that save.
    TempDir dir;
    auto store = openOK(dir.path());
    const Settings start = store->GetSettings();
    constexpr int kRounds = 40;
    // Takes a pointer to member so that both threads run the same loop on different fields. The
    // callback receives the current settings, so reading, changing and saving have to be one step
    // inside UpdateSettings.
    auto countUp = [&](int64_t Settings::*field) {
        for (int i = 0; i < kRounds; ++i)
            ASSERT_TRUE(store->UpdateSettings([&](Settings& s) {
                ++(s.*field);
                return Ok();
            }));
    };
    std::thread poll([&] { countUp(&Settings::PollSeconds); });
    std::thread retention([&] { countUp(&Settings::RetentionDays); });
    // Both threads must have ended before the totals are read and before the store they use is
    // destroyed.
    poll.join();
    retention.join();
    // A new directory starts with poll_seconds 30, so 40 rounds must give 70. A single lost update
    // would leave 69 or less.
    EXPECT_EQ(store->GetSettings().PollSeconds, start.PollSeconds + kRounds);
    EXPECT_EQ(store->GetSettings().RetentionDays, start.RetentionDays + kRounds);
    store.reset();
    // Reading the file again shows that the saves also reached the disk in order: an older
    // snapshot written last would be correct in memory but short here.
    auto reopened = openOK(dir.path());
    EXPECT_EQ(reopened->GetSettings().PollSeconds, start.PollSeconds + kRounds);
    EXPECT_EQ(reopened->GetSettings().RetentionDays, start.RetentionDays + kRounds);
}

TEST(StoreSettings, UpdateThatFailsChangesNothing) {
    struct Case {
        const char* what;
        std::function<Status(Settings&)> fn;
        const char* wantError;
    };
    const Case cases[] = {
        {"refused by the caller",
         [](Settings& s) -> Status {
             // Both callbacks change this field before the update is refused, so an edit made
             // directly on the live settings would show up as 99.
             s.PollSeconds = 99;
             return Fail("no");
         },
         "no"},
        {"plain password", [](Settings& s) -> Status {
             // Here the callback itself succeeds and UpdateSettings refuses the result. Unlike
             // SetSettings, it does not hash a plain password but returns an error.
             s.PollSeconds = 99;
             s.DashboardPass = "typed";
             return Ok();
         },
         "a new password must be hashed before it is stored"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto store = openOK(dir.path());
        const std::string file = *ReadFile(dir / "config.json");
        const Settings before = store->GetSettings();
        auto updated = store->UpdateSettings(c.fn);
        ASSERT_FALSE(updated) << c.what;
        // The error from the callback arrives word for word, without a prefix, so a caller can
        // pass on its own message.
        EXPECT_EQ(updated.error().message(), c.wantError) << c.what;
        EXPECT_EQ(store->GetSettings(), before) << c.what;
        EXPECT_EQ(*ReadFile(dir / "config.json"), file) << c.what;
    }
}

TEST(StoreStreams, SaveAssignsIdDefaultsAndKeepsPlace) {
    TempDir dir;
    auto store = openOK(dir.path());
    // SaveStream returns the stream as stored, with the generated ID and the defaults filled in,
    // and a Status that is true on success.
    auto [first, err1] = store->SaveStream(Stream{.Name = "one", .Type = "icecast"});
    ASSERT_TRUE(err1);
    EXPECT_EQ(first.ID.size(), 12u);
    EXPECT_EQ(first.SID, 1);
    EXPECT_EQ(first.AdminUser, "admin");
    auto [second, err2] = store->SaveStream(Stream{.Name = "two"});
    EXPECT_NE(first.ID, second.ID);
    // first carries its generated ID, so this save replaces the existing entry where it stands
    // instead of adding a fourth one at the end.
    first.Name = "renamed";
    store->SaveStream(first);
    store->SaveStream(Stream{.ID = "given", .Name = "three"});
    auto streams = store->Streams();
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].Name, "renamed");
    EXPECT_EQ(streams[1].Name, "two");
    EXPECT_EQ(streams[2].ID, "given");
    EXPECT_EQ(store->StreamByID("given").first.Name, "three");
    // The lookup reports an unknown ID through the second member of the pair.
    EXPECT_FALSE(store->StreamByID("nope").second);

    ASSERT_TRUE(store->DeleteStream(second.ID));
    // Deleting an ID that does not exist counts as success, so repeating a delete does no harm.
    ASSERT_TRUE(store->DeleteStream("unknown"));
    store.reset();
    auto reopened = openOK(dir.path());
    ASSERT_EQ(reopened->Streams().size(), 2u);
    // With "two" removed from the middle, "given" moves from index 2 to index 1, and the order of
    // the remaining streams survives the restart.
    EXPECT_EQ(reopened->Streams()[1].ID, "given");
}

TEST(StoreStreams, EnabledStreamsAndStationRename) {
    TempDir dir;
    auto store = openOK(dir.path());
    // Enabled is not set here, and the stream is missing from the enabled list below: a stream is
    // off unless it is switched on.
    store->SaveStream(Stream{.Name = "off"});
    store->SaveStream(Stream{.Name = "on", .Enabled = true});
    auto enabled = store->EnabledStreams();
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(enabled[0].Name, "on");
    Station st = store->PrimaryStation();
    // Angle brackets and a non-ASCII letter must come back unchanged, without being escaped or
    // cut.
    ASSERT_TRUE(store->UpdateStation(st.ID, "Radio <Ä>"));
    // Renaming an unknown station succeeds without effect, just as deleting an unknown stream
    // does.
    ASSERT_TRUE(store->UpdateStation("unknown", "x"));
    EXPECT_EQ(store->StationName(st.ID), "Radio <Ä>");
    EXPECT_EQ(store->StationName("unknown"), "");
}

TEST(StoreShutdown, WritesNullWithoutOpenSessions) {
    TempDir dir;
    auto store = openOK(dir.path());
    store->Shutdown();
    // An empty session list is written as null rather than [], like the empty stream list in
    // config.json, so a reader of this file has to accept null.
    EXPECT_EQ(*ReadFile(dir / "active-sessions.json"), "null");
}

TEST(StoreOpen, BrokenActiveSessionsFileIsNoError) {
    TempDir dir;
    // Sessions in progress can be given up, so a damaged file here does not stop the start,
    // whereas a damaged config.json does.
    ASSERT_TRUE(WriteFileAtomic(dir / "active-sessions.json", "[{\"id\":"));
    auto store = openOK(dir.path());
    ASSERT_TRUE(store);
}

// The kept copies of active-sessions.json in dir, by file name.
std::vector<std::string> keptCopies(const TempDir& dir) {
    // Directory iteration has no defined order. Comparing two of these lists is still reliable
    // below because exactly one copy is expected.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("active-sessions.json.bad-"))
            out.push_back(e.path().filename().string());
    return out;
}

// NAME.bad-YYYYMMDD-HHMMSS at one of the local seconds from..to.
bool stampedBetween(const std::string& name, const Instant& from, const Instant& to) {
    // Whole seconds are compared so that a last partial second is not missed: going from 0.9 to
    // 1.1, the first step lands on 1.9, which is past the end as an instant but still second 1,
    // the one a stamp may carry.
    for (Instant t = from; t.UnixSeconds() <= to.UnixSeconds(); t = t.AddSeconds(1)) {
        const CivilTime c = t.InLocal().Civil();
        if (name == fmt::format("active-sessions.json.bad-{:04}{:02}{:02}-{:02}{:02}{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second))
            return true;
    }
    return false;
}

TEST(StoreOpen, AnActiveSessionsFileThatCannotBeReadIsKeptBesideIt) {
    // A valid record for stream st. Its duration of 30 agrees with the half minute between Start
    // and LastSeen.
    const std::string good = ToJSONLine(Session{.ID = "s1", .StreamID = "st", .Key = "k", .IP = "1.2.3.4",
                                                .Start = *ParseRFC3339("2021-07-01T10:00:00Z"),
                                                .LastSeen = *ParseRFC3339("2021-07-01T10:00:30Z"), .DurationSec = 30});
    struct Case {
        const char* what;
        std::optional<std::string> text;  // nothing: a folder in its place
        int64_t resumed;
        const char* logged;  // "" when nothing is kept
    };
    // In the second case 42 is valid JSON but not a session, so that element alone is dropped and
    // the good one beside it resumes. The file is kept even then, because something in it was
    // lost.
    const Case cases[] = {
        {"no array at all", "[{\"id\":", 0, "active-sessions.json: open sessions not resumed: "},
        {"one damaged record", "[42," + good + "]", 1,
         "active-sessions.json: 1 open session(s) could not be read and were left out; kept as "},
        {"a folder in its place", std::nullopt, 0, "active-sessions.json: open sessions not resumed: "},
        {"a good file", "[" + good + "]", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        {
            // Saves the stream that the session record refers to. The inner scope closes this
            // store before the sessions file is put in place, so the next open is the one that
            // reads it.
            auto setup = openOK(dir.path());
            setup->SaveStream(Stream{.ID = "st", .StationID = setup->PrimaryStation().ID, .Name = "Main"});
        }
        if (c.text) {
            ASSERT_TRUE(WriteFileAtomic(dir / "active-sessions.json", *c.text));
        } else {
            ASSERT_TRUE(MakeDirs(dir / "active-sessions.json"));
        }
        // The two times enclose the open, which bounds the second that may appear in the name of
        // the kept copy.
        const Instant before = Instant::Now();
        ASSERT_TRUE(OpenLogFile(dir / "sonarik.log"));
        auto store = openOK(dir.path());
        // Moves logging away again at once, so the file checked below holds the lines of this one
        // open and nothing from the later shutdown and restart.
        OpenLogFile("/dev/null");
        const Instant after = Instant::Now();
        ASSERT_TRUE(store);
        // st is the only stream, so row 0 of the live view shows how many of its sessions were
        // resumed.
        EXPECT_EQ(store->Live().at(0).active, c.resumed);
        const std::string log = ReadFile(dir / "sonarik.log").value_or("");
        const auto kept = keptCopies(dir);
        if (*c.logged == '\0') {
            EXPECT_TRUE(kept.empty());
            // A good file must cause no message about it at all, and the remaining steps, which
            // concern the kept copy, are skipped.
            EXPECT_EQ(log.find("active-sessions.json"), std::string::npos) << log;
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(stampedBetween(kept[0], before, after)) << kept[0];
        if (c.text) {
            // The copy must match the unreadable file byte for byte, including the parts that were
            // understood. The folder case has no text to compare.
            EXPECT_EQ(*ReadFile(dir / kept[0]), *c.text);
        }
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The log has to give the actual name of the copy, so that someone reading it can find the
        // file.
        EXPECT_NE(log.find("kept as " + kept[0]), std::string::npos) << log;

        // In the folder case this write can only succeed if the folder was moved out of the way,
        // not copied, when the store was opened.
        store->Shutdown();  // a new file, and the copy stays
        auto written = ReadFile(dir / "active-sessions.json");
        ASSERT_TRUE(written) << written.error().message();
        // With nothing resumed the file holds null, which ReadJSONArray must accept as a list too.
        EXPECT_TRUE(ReadJSONArray<Session>(*written)) << *written;
        EXPECT_EQ(keptCopies(dir), kept);
        store.reset();
        store = openOK(dir.path());
        EXPECT_EQ(store->Live().at(0).active, c.resumed) << "the new file resumes what was read";
        EXPECT_EQ(keptCopies(dir), kept) << "a good file keeps no copy";
    }
}

TEST(StoreChanges, EveryChangeOfLiveViewOrConfigurationCountsAndReadsDoNot) {
    TempDir dir;
    auto store = openOK(dir / "data");
    ASSERT_TRUE(store);
    Stream s;
    s.StationID = store->PrimaryStation().ID;
    s.Name = "Main";
    const std::string id = store->SaveStream(s).first.ID;
    std::string zip;
    // The archive reaches the callback as pieces of bytes, so they are appended. It is made before
    // the cases run because the restore case needs a finished file.
    ASSERT_TRUE(store->ExportBackup([&](std::string_view b) { zip.append(b); return true; }, true, true));
    ASSERT_TRUE(WriteFileAtomic(dir / "backup.zip", zip));

    struct Case {
        const char* name;
        std::function<void(Store&)> op;
        bool changes;
    };
    // The order matters since the cases share one store: those that use the stream come before the
    // one that deletes it, and the reads come last. Saving settings identical to the current ones
    // still counts as a change.
    const Case cases[] = {
        {"ingest", [&](Store& st) { st.Ingest(id, Sample{id, Instant::Now()}, {}, nullptr); }, true},
        {"settings", [](Store& st) { (void)st.SetSettings(st.GetSettings()); }, true},
        {"station renamed", [](Store& st) { (void)st.UpdateStation(st.PrimaryStation().ID, "Other"); }, true},
        {"stream saved", [&](Store& st) { (void)st.SaveStream(st.StreamByID(id).first); }, true},
        {"clean", [](Store& st) { (void)st.CleanData(); }, true},
        {"restore", [&](Store& st) { (void)st.RestoreBackup(dir / "backup.zip", true, true, true); }, true},
        {"stream deleted", [&](Store& st) { (void)st.DeleteStream(id); }, true},
        {"reads", [](Store& st) {
             (void)st.Live();
             (void)st.Streams();
             (void)st.GetSettings();
             (void)st.SessionsRange(Instant::Now().AddSeconds(-60), Instant::Now(), "");
             (void)st.FirstDay();
         }, false},
    };
    for (const Case& c : cases) {
        const uint64_t before = store->Changes();
        c.op(*store);
        // Only asks whether the counter grew, not by how much, as one operation may count several
        // times. For the reads it must not have grown at all.
        EXPECT_EQ(store->Changes() > before, c.changes) << c.name;
    }
}

}  // namespace
}  // namespace sonarik
