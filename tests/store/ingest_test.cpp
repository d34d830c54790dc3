/*
 * Drives a store in a temp directory through invented polls and checks what it records: open
 * sessions in active-sessions.json, closed sessions and samples in the day files, and the state of
 * the live view. Time comes from the offsets a test passes in, so gaps and restarts need no
 * waiting. The shared fixture opens the store and saves stream st with a gap of 90 seconds; its
 * poll helper feeds Ingest, and active and closed read the outcome back from disk. A restart is a
 * second store opened on the same directory.
 */
#include <cstdint>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "model/json.h"
#include "recording_support.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;

// Knows a single address and counts how often it is asked. Lookup is const, so the counter has to
// be mutable.
class FakeGeo : public GeoResolver {
public:
    GeoLocation Lookup(std::string_view ip) const override {
        ++calls;
        if (ip == "1.2.3.4") return {"DE", "Germany", "Berlin", "Berlin"};
        return {};
    }
    mutable int calls = 0;
};

// Connected is the number of seconds the listener has been there at the time of the poll. The
// default address is the one FakeGeo can place, so sessions get a country unless a test passes
// another.
Listener listener(const std::string& key, int64_t connected, const std::string& ip = "1.2.3.4") {
    return Listener{key, ip, "VLC/3.0", connected};
}

// An online sample with an empty error text; the one listener count fills both count fields.
Sample sample(const std::string& stream, Instant t, int64_t listeners = 1) {
    return Sample{stream, t, true, listeners, listeners, 128, "song", ""};
}

// Members are built in the order written and destroyed in reverse: the zone is pinned before a
// store is opened, and the store is gone before its directory object is.
class IngestTest : public ::testing::Test {
protected:
    // The offsets in the tests are chosen around this gap of 90 s: with polls 30 s apart, a
    // listener can be missing from a few of them before its session closes. The result named err
    // tests true when the save succeeded.
    void SetUp() override {
        reopen();
        // Read, changed in one field and written back, so that the other settings keep their
        // values.
        Settings s = store->GetSettings();
        s.SessionGapSec = 90;
        ASSERT_TRUE(store->SetSettings(s));
        auto [st, err] = store->SaveStream(Stream{.ID = "st", .Name = "Main", .Enabled = true});
        ASSERT_TRUE(err);
    }

    // A start on the data directory. These cases read active-sessions.json
    // after every ingest: each ingest rewrites it, none is left to the saver.
    void reopen() {
        // The right side runs first, so the new store opens while the old one still exists; the
        // assignment then destroys the old one.
        store = OpenStore(dir.path());
        store->SetSaveInterval(std::chrono::milliseconds(0));
    }

    // Ingests one poll at t0 + offset seconds listing the given listeners.
    void poll(int64_t offset, std::vector<Listener> ls) {
        // The count is taken before ls is moved from.
        Sample s = sample("st", t0.AddSeconds(offset), static_cast<int64_t>(ls.size()));
        store->Ingest("st", s, std::move(ls), &geo);
    }

    // The recorded history gone, the configuration kept: a clean start for each case of a table.
    void freshHistory() {
        // The store goes before its files, so that it cannot write into the history being removed.
        // A name that does not exist is no error for remove_all.
        store.reset();
        for (const char* name : {"samples", "sessions", "active-sessions.json"}) std::filesystem::remove_all(dir / name);
        reopen();
    }

    // Reads the open sessions from disk, not from the store. Each array element carries its own
    // result, so a record that does not parse fails the test without hiding the ones after it. The
    // file has to exist, which it does once something was ingested.
    std::vector<Session> active() {
        auto text = ReadFile(dir / "active-sessions.json");
        std::vector<Session> out;
        auto records = ReadJSONArray<Session>(*text);
        EXPECT_TRUE(records) << *text;
        if (!records) return out;
        for (Result<Session>& s : *records) {
            EXPECT_TRUE(s);
            if (s) out.push_back(std::move(*s));
        }
        return out;
    }

    // A missing day file gives an empty list, which is how the tests see that nothing has closed
    // yet.
    std::vector<std::string> closed(const char* date = "2024-05-01") { return Lines(dir / (std::string("sessions/") + date + ".ndjson")); }

    ZoneGuard zone{"UTC"};
    TempDir dir;
    std::unique_ptr<Store> store;
    FakeGeo geo;
    Instant t0 = At("2024-05-01T12:00:00Z");
};

// The start is worked back from Connected: 100 s before 12:00:00 is 11:58:20. The poll at 30 with
// Connected 130 points to the same start, so the session stays one and grows to 130 s.
TEST_F(IngestTest, OpensWithConnectedTimeAndGrowsDuration) {
    poll(0, {listener("k", 100)});
    auto open = active();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(FormatRFC3339(open[0].Start), "2024-05-01T11:58:20Z");
    EXPECT_EQ(open[0].DurationSec, 100);
    EXPECT_EQ(open[0].Country, "DE");
    EXPECT_TRUE(open[0].Active());
    poll(30, {listener("k", 130)});
    open = active();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].DurationSec, 130);
    EXPECT_EQ(FormatRFC3339(open[0].LastSeen), "2024-05-01T12:00:30Z");
}

// The listener is last listed at 30. At 120 it has been missing for 120 - 30 = 90 s, which is not
// longer than the gap; at 150 it is 120 s and the session closes.
TEST_F(IngestTest, ClosesOnlyWhenMissingLongerThanGap) {
    poll(0, {listener("k", 100)});
    poll(30, {listener("k", 130)});
    for (int64_t t : {60, 90, 120}) {  // at 120 the absence is exactly the gap: still open
        poll(t, {});
        EXPECT_EQ(active().size(), 1u) << "t+" << t;
        EXPECT_TRUE(closed().empty());
    }
    poll(150, {});
    EXPECT_TRUE(active().empty());
    auto lines = closed();
    ASSERT_EQ(lines.size(), 1u);
    RecordParser p;
    Session s = *p.Parse<Session>(lines[0]);
    // The session ends when the listener was last listed, not at the poll that noticed the
    // absence, so the waiting time does not count as listening.
    EXPECT_EQ(FormatRFC3339(s.End), "2024-05-01T12:00:30Z");
    EXPECT_EQ(s.DurationSec, 130);
    EXPECT_EQ(s.StreamID, "st");
    EXPECT_EQ(s.City, "Berlin");
    // Every poll wrote a sample, also the empty ones.
    EXPECT_EQ(Lines(dir / "samples/2024-05-01.ndjson").size(), 6u);
}

// Missing at 60 and back at 90, the listener was away for 60 s, less than the gap. Its Connected
// of 190 includes the missed poll, so the duration covers that too.
TEST_F(IngestTest, ListenerBackWithinGapContinuesSession) {
    poll(0, {listener("k", 100)});
    poll(30, {listener("k", 130)});
    poll(60, {});
    poll(90, {listener("k", 190)});
    auto open = active();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_GE(open[0].DurationSec, 190);
    EXPECT_TRUE(closed().empty());
}

// Start, last listing and end all fall on the first poll, and the session is still recorded when
// 100 s of absence exceed the gap.
TEST_F(IngestTest, ZeroConnectedListedOnceClosesWithZeroDuration) {
    poll(0, {listener("k", 0)});
    poll(100, {});
    auto lines = closed();
    ASSERT_EQ(lines.size(), 1u);
    // The closing brace in the searched text keeps a longer number from matching and also fixes
    // duration_sec as the last field of the line.
    EXPECT_NE(lines[0].find("\"duration_sec\":0}"), std::string::npos) << lines[0];
}

// Four listeners are passed in over the two polls and three lookups are expected; c has an empty
// address.
TEST_F(IngestTest, GeoLookedUpForEveryListenerEveryPoll) {
    poll(0, {listener("a", 1), listener("b", 1, "9.9.9.9"), listener("c", 1, "")});
    poll(30, {listener("a", 31)});
    EXPECT_EQ(geo.calls, 3);
    auto live = store->Live();
    ASSERT_EQ(live.size(), 1u);
    ASSERT_EQ(live[0].listeners.size(), 1u);
    EXPECT_EQ(live[0].listeners[0].CountryName, "Germany");
    // Listeners are those of the latest poll, while active counts open sessions: b and c have been
    // missing for 30 s only and still count.
    EXPECT_EQ(live[0].active, 3);
    EXPECT_EQ(live[0].sample.Listeners, 1);
}

// A failed poll says nothing about who is listening, so the gap of 90 s does not apply to it; the
// offset 91 would close all three if it did. Open sessions are held until kUnlistedBoundSec is
// exceeded and then end at t0, when they were last listed. The bound has to stay under twelve
// hours, as the samples are all looked for in the day file of t0. They are one good poll, four
// failed ones and the last, six in all.
TEST_F(IngestTest, FailedPollsCloseNothingUntilTheBoundAndStillWriteSamples) {
    poll(0, {listener("a", 5), listener("b", 5), listener("c", 5)});
    Sample failed{"st", t0, false, 0, 0, 0, "", "connection refused"};
    // At the bound exactly: still open.
    for (int64_t t : {int64_t{30}, int64_t{91}, int64_t{1800}, kUnlistedBoundSec}) {
        // The same failed sample is sent again with nothing but its time changed.
        failed.Time = t0.AddSeconds(t);
        store->Ingest("st", failed, {}, &geo);
        EXPECT_EQ(active().size(), 3u) << "t+" << t;
    }
    failed.Time = t0.AddSeconds(kUnlistedBoundSec + 1);
    store->Ingest("st", failed, {}, &geo);
    EXPECT_TRUE(active().empty());
    RecordParser p;
    for (const std::string& line : closed()) EXPECT_EQ(p.Parse<Session>(line)->End, t0) << line;
    EXPECT_EQ(closed().size(), 3u);
    auto samples = Lines(dir / "samples/2024-05-01.ndjson");
    ASSERT_EQ(samples.size(), 6u);
    EXPECT_NE(samples[5].find("\"err\":\"connection refused\""), std::string::npos);
}

// At 120 both have gone unlisted for longer than the gap, but the poll is marked as bringing no
// list, so nobody counts as missing. The list at 150 names a only: a goes on with 5 + 150 = 155 s,
// and b closes with its end back at t0.
TEST_F(IngestTest, OnlineAnswerWithoutAListClosesNothingAListedOneCloses) {
    poll(0, {listener("a", 5), listener("b", 5)});
    store->Ingest("st", sample("st", t0.AddSeconds(120), 2), {}, &geo, PollInfo{.listed = false});
    EXPECT_EQ(active().size(), 2u) << "counts alone name nobody";
    poll(150, {listener("a", 155)});
    auto open = active();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].Key, "a");
    EXPECT_EQ(open[0].DurationSec, 155);
    ASSERT_EQ(closed().size(), 1u);
    RecordParser p;
    Session b = *p.Parse<Session>(closed()[0]);
    EXPECT_EQ(b.Key, "b");
    EXPECT_EQ(b.End, t0);
}

// The same Key in two streams makes two sessions, so a session belongs to its stream and Key
// together. Both streams write to one sample file and one file of open sessions.
TEST_F(IngestTest, TwoStreamsShareTheActiveFile) {
    store->SaveStream(Stream{.ID = "st2", .Name = "Second"});
    poll(0, {listener("a", 5)});
    store->Ingest("st2", sample("st2", t0), {listener("a", 7)}, &geo);
    EXPECT_EQ(active().size(), 2u);
    EXPECT_EQ(Lines(dir / "samples/2024-05-01.ndjson").size(), 2u);
    auto live = store->Live();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[1].stream.ID, "st2");
    EXPECT_EQ(live[1].active, 1);
}

// An hour passes between the polls, far more than the gap, yet the listener still listed keeps its
// session: Connected 3610 at 3600 points to the same start, 10 s before t0. The other closes at
// its old last listing, so the downtime is not counted.
TEST_F(IngestTest, RestartResumesListedAndClosesTheRestAtOldLastSeen) {
    poll(0, {listener("stays", 10), listener("leaves", 10)});
    store->Shutdown();
    reopen();
    auto live = store->Live();
    // The open sessions come back from the file, but the sample is still a blank one until the
    // first poll after the start.
    EXPECT_EQ(live[0].active, 2);
    EXPECT_EQ(live[0].sample.Time, Instant());
    EXPECT_EQ(live[0].sample.StreamID, "");

    poll(3600, {listener("stays", 3610)});
    auto lines = closed();
    ASSERT_EQ(lines.size(), 1u);
    RecordParser p;
    Session gone = *p.Parse<Session>(lines[0]);
    EXPECT_EQ(gone.Key, "leaves");
    EXPECT_EQ(gone.End, t0);
    auto open = active();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].Key, "stays");
    EXPECT_GE(open[0].DurationSec, 3610);
}

TEST_F(IngestTest, KillAroundClosingWritesEachSessionOnce) {
    // The process dies after appending the closed session but before rewriting
    // active-sessions.json; the append itself may have been cut short.
    struct Case {
        const char* name;
        // Zero does not mean that nothing was kept: it stands for the whole line without its line
        // feed.
        size_t keptOfLine;  // bytes of the session's line that reached the file
    };
    const Case cases[] = {{"whole line", std::string::npos}, {"line without its LF", 0}, {"half a line", 60}};
    for (const auto& c : cases) {
        freshHistory();
        poll(0, {listener("k", 10), listener("stays", 10)});
        // Taken while k is still open. Put back after k has closed, it gives the state of a
        // process that died between the two writes.
        std::string before = *ReadFile(dir / "active-sessions.json");
        poll(100, {listener("stays", 110)});
        auto lines = Lines(dir / "sessions/2024-05-01.ndjson");
        ASSERT_EQ(lines.size(), 1u) << c.name;
        std::string kept = c.keptOfLine == 0 ? lines[0] : lines[0].substr(0, c.keptOfLine);
        if (c.keptOfLine == std::string::npos) kept += "\n";
        ASSERT_TRUE(WriteFileAtomic(dir / "sessions/2024-05-01.ndjson", kept));
        ASSERT_TRUE(WriteFileAtomic(dir / "active-sessions.json", before));

        // The new store finds k both open and, in full or in part, closed. A complete record must
        // not be written a second time, and half a record must be followed by a full one on a line
        // of its own.
        reopen();
        poll(200, {listener("stays", 210)});
        RecordParser p;
        std::vector<std::string> keys;
        // A line that does not parse is passed over, so the fragment may stay in the file as long
        // as the full record appears once.
        for (const auto& line : Lines(dir / "sessions/2024-05-01.ndjson"))
            if (auto s = p.Parse<Session>(line)) keys.push_back(s->Key + "@" + FormatRFC3339(s->End));
        EXPECT_EQ(keys, (std::vector<std::string>{"k@2024-05-01T12:00:00Z"})) << c.name;
        auto open = active();
        ASSERT_EQ(open.size(), 1u) << c.name;
        EXPECT_EQ(open[0].Key, "stays");
    }
}

// A negative Connected counts as 0, and one reaching back past 2000-01-01 is cut to start there.
// From that day to t0 are 8887 days and 12 hours, which is 767,880,000 s, so the last case is one
// second too many. INT64_MIN and INT64_MAX would overflow if the start were computed before
// clamping.
TEST_F(IngestTest, ImplausibleConnectedIsClampedAndRestartResumesTheOthers) {
    struct Case {
        int64_t connected;
        const char* wantStart;
        int64_t wantDuration;
    };
    const Case cases[] = {
        {INT64_MIN, "2024-05-01T12:00:00Z", 0},
        {-5, "2024-05-01T12:00:00Z", 0},
        {INT64_MAX, "2000-01-01T00:00:00Z", 767'880'000},
        {767'880'001, "2000-01-01T00:00:00Z", 767'880'000},
    };
    for (const auto& c : cases) {
        freshHistory();
        poll(0, {listener("before", 10), listener("odd", c.connected), listener("after", 20)});
        std::map<std::string, Session> first;
        for (auto& s : active()) first[s.Key] = s;
        ASSERT_EQ(first.size(), 3u) << c.connected;
        EXPECT_EQ(FormatRFC3339(first["odd"].Start), c.wantStart) << c.connected;
        EXPECT_EQ(first["odd"].DurationSec, c.wantDuration) << c.connected;
        // The live view shows the clamped value as well; odd is the second listener of the poll.
        EXPECT_EQ(store->Live()[0].listeners[1].Connected, c.wantDuration) << c.connected;

        reopen();  // a restart without an orderly stop
        ASSERT_EQ(store->Live()[0].active, 3) << c.connected;
        // The same odd value is sent again after the restart. It must neither split its own
        // session nor stop the two around it from resuming, which the unchanged IDs show.
        poll(30, {listener("before", 40), listener("odd", c.connected), listener("after", 50)});
        for (auto& s : active()) EXPECT_EQ(s.ID, first[s.Key].ID) << c.connected << " " << s.Key;
        EXPECT_TRUE(closed().empty());
    }
}

// Each bad element is put in front of the two good ones, so a reader that gave up at the first
// error would lose both. The elements cover a year out of range, a text for a number, a missing
// key and values that are no objects.
TEST_F(IngestTest, DamagedOpenSessionIsLeftOutAndTheOthersResume) {
    poll(0, {listener("a", 10), listener("b", 10)});
    const std::string good = *ReadFile(dir / "active-sessions.json");
    const auto inner = good.substr(good.find('{'), good.rfind('}') - good.find('{') + 1);  // both records
    const char* damaged[] = {
        R"({"id":"x","stream_id":"st","key":"c","start":"292277026596-12-04T15:30:07Z"})",
        R"({"id":"x","stream_id":"st","key":"c","duration_sec":"long"})",
        R"({"id":"x","stream_id":"st"})",
        R"(42)",
        R"([])",
    };
    for (const char* bad : damaged) {
        ASSERT_TRUE(WriteFileAtomic(dir / "active-sessions.json", "[" + std::string(bad) + "," + inner + "]"));
        reopen();
        EXPECT_EQ(store->Live()[0].active, 2) << bad;
    }
    // Ingesting rewrites the file from the sessions that resumed. The helper active fails on an
    // element that does not parse, so this also shows that the damaged one is gone.
    poll(30, {listener("a", 40), listener("b", 40)});
    EXPECT_EQ(active().size(), 2u);
    EXPECT_TRUE(closed().empty());
}

// The steady clock at seconds into a test run.
std::chrono::steady_clock::time_point steadyAt(int64_t seconds) {
    // Second 0 of a run is 1000 s on the clock, which keeps it apart from a default time point.
    return std::chrono::steady_clock::time_point(std::chrono::seconds(1000 + seconds));
}

// The sessions of the day files, each with the date of the file it is in.
std::vector<std::pair<std::string, Session>> closedEverywhere(const std::string& dir) {
    std::vector<std::pair<std::string, Session>> out;
    RecordParser p;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir) / "sessions")) {
        for (const std::string& line : Lines(entry.path().string())) {
            auto s = p.Parse<Session>(line);
            EXPECT_TRUE(s) << line;
            if (s) out.emplace_back(entry.path().stem().string(), std::move(*s));
        }
    }
    // Directory entries come in no fixed order, so the sessions are put in order of their start.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.Start < b.second.Start; });
    return out;
}

// In the first case Connected 140 at 130 points back to -10, before the closed session's end at 0,
// so the new session starts at 0 and lasts 130 s. In the second, Connected 5 at 30 gives a start
// at 25, after the last listing, so it is a new connection. In the third, 38 at 30 gives -8, close
// enough to -10 to be the same one.
TEST_F(IngestTest, SessionsOfOneKeyFollowOneAnother) {
    struct Poll {
        int64_t at;
        std::vector<Listener> listed;
    };
    struct Want {
        int64_t start, end, duration;  // seconds from t0
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        std::vector<Want> want;
    };
    const Case cases[] = {
        {"back after the gap, its Connected reaching over the closed session",
         {{0, {listener("k", 10)}}, {100, {}}, {130, {listener("k", 140)}}, {250, {}}},
         {{-10, 0, 10}, {0, 130, 130}}},
        {"the Key given again to a later connection",
         {{0, {listener("k", 10)}}, {30, {listener("k", 5)}}, {60, {listener("k", 35)}}, {200, {}}},
         {{-10, 0, 10}, {25, 60, 35}}},
        {"the same connection counted on: no split",
         {{0, {listener("k", 10)}}, {30, {listener("k", 38)}}, {60, {listener("k", 70)}}, {200, {}}},
         {{-10, 60, 70}}},
        {"Connected 0 tells nothing of a new connection",
         {{0, {listener("k", 10)}}, {30, {listener("k", 0)}}, {200, {}}},
         {{-10, 30, 40}}},
    };
    for (const Case& c : cases) {
        freshHistory();
        for (const Poll& p : c.polls) poll(p.at, p.listed);
        auto got = closedEverywhere(dir.path());
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            const Session& s = got[i].second;
            EXPECT_EQ(SecondsBetween(t0, s.Start), c.want[i].start) << c.name << " #" << i;
            EXPECT_EQ(SecondsBetween(t0, s.End), c.want[i].end) << c.name << " #" << i;
            EXPECT_EQ(s.DurationSec, c.want[i].duration) << c.name << " #" << i;
            // Sessions of one Key may touch but not overlap, or the same listening time would be
            // counted twice.
            if (i > 0) {
                EXPECT_GE(s.Start, got[i - 1].second.End) << c.name << " #" << i;
            }
        }
        EXPECT_TRUE(active().empty()) << c.name;
    }
}

// The wall clock jumps between the second and the third poll of two streams
// polled every 30 s (steady), on local time as the collector reads it. Listener
// a is there from before the jump, b comes after it; both are last listed at
// the fourth poll and closed after the gap. Their lengths are the steady
// clock's; their instants move with the jump, in the local offset of where
// they land; the jump is logged once.
TEST_F(IngestTest, AClockJumpMovesOpenSessionsAndKeepsTheirLengths) {
    struct Case {
        const char* start;  // the first poll
        int64_t jump;       // seconds
        const char* logged;
    };
    const Case cases[] = {
        {"2024-05-01T12:00:00+02:00", 3600, "+1h0m0s"},    {"2024-05-01T12:00:00+02:00", -3600, "-1h0m0s"},
        {"2024-05-01T12:00:00+02:00", 86400, "+24h0m0s"},  {"2024-05-01T12:00:00+02:00", -86400, "-24h0m0s"},
        {"2024-05-01T23:59:20+02:00", 3600, "+1h0m0s"},    {"2024-05-01T23:59:20+02:00", -3600, "-1h0m0s"},
        {"2024-05-01T23:59:20+02:00", 86400, "+24h0m0s"},  {"2024-05-01T23:59:20+02:00", -86400, "-24h0m0s"},
        {"2024-05-02T00:00:40+02:00", -3600, "-1h0m0s"},   {"2024-05-01T12:00:00+02:00", 6, "+6s"},
        {"2024-03-30T23:59:20+01:00", 86400, "+24h0m0s"},  // into summer time
        {"2024-10-27T00:00:40+02:00", -86400, "-24h0m0s"},  // back before the end of summer time
    };
    // Takes over from the fixture's UTC. Its destructor unsets TZ and does not bring UTC back, so
    // it has to last to the end of the test.
    ZoneGuard berlin("Europe/Berlin");
    store->SaveStream(Stream{.ID = "st2", .Name = "Second", .Enabled = true});
    int logs = 0;
    for (const Case& c : cases) {
        // A server on the same machine counts Connected on the jumping clock too.
        for (bool serverOnOurClock : {false, true}) {
            const std::string name =
                fmt::format("{} {:+}s{}", c.start, c.jump, serverOnOurClock ? " (server's clock jumps too)" : "");
            freshHistory();
            // Each run logs to a file of its own, so the messages counted below are from that run
            // alone.
            const std::string log = dir / fmt::format("jump-{}.log", logs++);
            ASSERT_TRUE(OpenLogFile(log));
            const Instant start = At(c.start);
            // Both listeners are last listed at step 3, 90 s into the run. At step 6 they have
            // been missing for exactly the gap of 90 s; step 7, at 210 s, is the first that closes
            // them.
            for (int64_t step = 0; step <= 7; ++step) {
                const int64_t jumped = step >= 2 ? c.jump : 0;
                const Instant now = start.AddSeconds(30 * step + jumped).InLocal();
                const int64_t serverJump = serverOnOurClock ? jumped : 0;
                std::vector<Listener> ls;
                // With the server on the same clock, a jump of 3600 makes Connected 9 + 60 + 3600
                // = 3669 at step 2. The session must still come out at 99 s. Listener b connects
                // after the jump, so its Connected is not affected.
                if (step <= 3) ls.push_back(listener("a", 9 + 30 * step + serverJump));
                if (step >= 2 && step <= 3) ls.push_back(listener("b", 5 + 30 * (step - 2)));
                // The steady time leaves the jump out; the store can tell a jump from real waiting
                // by comparing it with the sample's time.
                const PollInfo info{.steady = steadyAt(30 * step)};
                for (const char* id : {"st", "st2"})
                    store->Ingest(id, sample(id, now, int64_t(ls.size())), ls, &geo, info);
            }
            auto got = closedEverywhere(dir.path());
            ASSERT_EQ(got.size(), 4u) << name;
            std::map<std::string, std::vector<Session>> byKey;
            for (auto& [date, s] : got) {
                // A start at 23:59:20 with a jump of one hour ends at 01:00:50 the next day and is
                // filed there.
                EXPECT_EQ(date, DateText(s.End.Civil())) << name << " " << s.Key << " is filed under its End";
                for (const Instant& t : {s.Start, s.End})
                    EXPECT_TRUE(t.Identical(t.InLocal())) << name << " " << s.Key << ": " << FormatRFC3339(t);
                byKey[s.Key].push_back(s);
            }
            const struct {
                const char* key;
                int64_t start, end, duration;  // seconds from the first poll, the jump left out
            } want[] = {{"a", -9, 90, 99}, {"b", 55, 90, 35}};
            for (const auto& w : want) {
                ASSERT_EQ(byKey[w.key].size(), 2u) << name << " " << w.key;
                for (const Session& s : byKey[w.key]) {
                    EXPECT_EQ(s.DurationSec, w.duration) << name << " " << w.key;
                    // Compared as text, so the offset counts too: 24 hours after
                    // 2024-03-30T23:59:20+01:00 is 2024-04-01T00:59:20+02:00.
                    EXPECT_EQ(FormatRFC3339(s.Start), FormatRFC3339(start.AddSeconds(c.jump + w.start).InLocal()))
                        << name << " " << w.key;
                    EXPECT_EQ(FormatRFC3339(s.End), FormatRFC3339(start.AddSeconds(c.jump + w.end).InLocal()))
                        << name << " " << w.key;
                }
            }
            const std::string text = ReadFile(log).value_or("");
            size_t told = 0;
            // Stepping one past each hit lets the search go on to the next.
            for (size_t at = 0; (at = text.find("clock jumped by ", at)) != std::string::npos; ++at) ++told;
            EXPECT_EQ(told, 1u) << name << ": " << text;
            EXPECT_NE(text.find(fmt::format("clock jumped by {}\n", c.logged)), std::string::npos)
                << name << ": " << text;
        }
    }
}

// Sessions of a deleted stream are dropped, not closed. With none left open, the file holds null.
TEST_F(IngestTest, DeleteStreamDiscardsOpenSessionsUnwritten) {
    poll(0, {listener("k", 10)});
    ASSERT_TRUE(store->DeleteStream("st"));
    store->Shutdown();
    EXPECT_EQ(*ReadFile(dir / "active-sessions.json"), "null");
    EXPECT_TRUE(closed().empty());
}

}  // namespace
}  // namespace sonarik
