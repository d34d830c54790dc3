/*
 * Tests how history is kept in one file per day and read back: samples under the local day of
 * their time, sessions under the local day they ended. Some tests write the files by hand and read
 * them through DayFiles or the store's range queries, others let Ingest append and look at the
 * result. A query first picks files by day and then filters the records by time, so a record in a
 * file outside the queried days is not found. Damaged or foreign content must cost nothing but
 * itself.
 */
#include <gtest/gtest.h>

#include "model/json.h"
#include "recording_support.h"
#include "store/day_files.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;

class DayFilesTest : public ::testing::Test {
protected:
    void SetUp() override { store = OpenStore(dir.path()); }

    void write(const std::string& name, const std::string& text) { ASSERT_TRUE(AppendFile(dir / name, text)); }

    // Members are destroyed in reverse order: the store goes before the directory it writes to,
    // and the zone guard goes last. Berlin is one hour ahead of UTC on the March dates used here.
    ZoneGuard zone{"Europe/Berlin"};
    TempDir dir;
    std::unique_ptr<Store> store;
};

// In UTC the two samples are at 22:59:59 and 23:00:00 of the same day, so only a day taken from
// local time puts them into two files.
TEST_F(DayFilesTest, SampleDayChosenAroundLocalMidnight) {
    Instant before = Instant::FromLocalCivil({2024, 3, 1, 23, 59, 59});
    store->Ingest("s", Sample{"s", before}, {}, nullptr);
    store->Ingest("s", Sample{"s", before.AddSeconds(1).InLocal()}, {}, nullptr);
    ASSERT_EQ(Lines(dir / "samples/2024-03-01.ndjson").size(), 1u);
    ASSERT_EQ(Lines(dir / "samples/2024-03-02.ndjson").size(), 1u);
    EXPECT_EQ(Lines(dir / "samples/2024-03-01.ndjson")[0],
              R"({"s":"s","t":"2024-03-01T23:59:59+01:00","on":false,"l":0,"p":0,"br":0,"song":""})");
}

TEST_F(DayFilesTest, WalkCoversLocalDaysAndToleratesLineForms) {
    write("samples/2024-03-01.ndjson", "a\r\nb\n\nc");  // CRLF, an empty line, no final LF
    write("samples/2024-03-03.ndjson", "d\n");
    std::vector<std::string> got;
    Instant from = Instant::FromLocalCivil({2024, 3, 3, 10, 0, 0});
    Instant to = Instant::FromLocalCivil({2024, 3, 1, 0, 30, 0});  // either order
    DayFiles(dir.path()).Walk(from, to, "samples", [&](std::string_view l) { got.emplace_back(l); });
    // Files are read whole, whatever the times of day in the range, and 2 March, which has no
    // file, is passed over. The CR is dropped, the empty line is handed on, and c counts as a line
    // without its LF.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c", "d"}));
}

TEST_F(DayFilesTest, DamagedLinesCostOnlyThemselves) {
    // A line may take 4 MiB with its LF: 4194303 characters and the LF still fit, while 4194304
    // characters are dropped, even as a last line with no LF.
    const std::string huge(4 * 1024 * 1024, 'x');  // with its LF one byte over the limit
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"overlong line in the middle", "first\n" + huge + "\nafter\nlast\n", {"first", "after", "last"}},
        {"overlong line first, CRLF after", huge + huge + "\r\nafter\r\n", {"after"}},
        {"overlong last line without LF", "first\n" + huge, {"first"}},
        {"longest line that fits", std::string(4 * 1024 * 1024 - 1, 'y') + "\nafter\n", {"long", "after"}},
    };
    for (const auto& c : cases) {
        TempDir d;
        auto s = OpenStore(d.path());
        ASSERT_TRUE(AppendFile(d / "samples/2024-03-01.ndjson", c.file));
        // A second day shows that skipping an overlong line ends with its file, also where no LF
        // closes it.
        ASSERT_TRUE(AppendFile(d / "samples/2024-03-02.ndjson", "next day\n"));
        std::vector<std::string> got;
        DayFiles(d.path()).Walk(Instant::FromLocalCivil({2024, 3, 1}), Instant::FromLocalCivil({2024, 3, 2}), "samples",
                                [&](std::string_view l) { got.emplace_back(l.size() > 100 ? "long" : l); });
        auto want = c.want;
        want.push_back("next day");
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(DayFilesTest, AppendAfterCutShortLineStartsALineOfItsOwn) {
    // A crash or a full disk left half a line: the session the ingest closes
    // next must still read back, and so must the whole line before.
    const std::string whole = ToJSONLine(Session{.ID = "whole", .StreamID = "a", .End = At("2024-03-01T09:00:00+01:00")});
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::string> wantKeys;
    };
    // The whole session has no Key, so it reads back as an empty string ahead of k. The fragment
    // has no closing brace: it must yield no session and must not swallow the line appended after
    // it.
    const Case cases[] = {
        {"cut short", whole + "\n{\"id\":\"cut\",\"stre", {"", "k"}},
        {"ends in LF", whole + "\n", {"", "k"}},
        {"empty file", "", {"k"}},
    };
    for (const auto& c : cases) {
        TempDir d;
        auto st = OpenStore(d.path());
        ASSERT_TRUE(AppendFile(d / "sessions/2024-03-01.ndjson", c.before));
        st->Ingest("a", Sample{"a", At("2024-03-01T10:00:00+01:00")}, {Listener{"k", "1.1.1.1", "x", 0}}, nullptr);
        st->Ingest("a", Sample{"a", At("2024-03-01T11:00:00+01:00")}, {}, nullptr);  // closes k
        std::vector<std::string> keys;
        for (const auto& x : st->SessionsRange(At("2024-03-01T00:00:00+01:00"), At("2024-03-01T23:00:00+01:00"), "a"))
            keys.push_back(x.Key);
        EXPECT_EQ(keys, c.wantKeys) << c.name;
    }
}

TEST_F(DayFilesTest, WalkOverCenturiesVisitsOnlyTheFilesPresent) {
    write("sessions/2024-03-01.ndjson", "a\n");
    write("sessions/1999-12-31.ndjson", "b\n");
    write("sessions/2024-02-30.ndjson", "impossible date\n");
    write("sessions/notes.txt", "not a day file\n");
    write("samples/2024-03-02.ndjson", "other kind\n");
    // More than three and a half million days lie between the two, far too many to try a path for
    // each. In Berlin the last instant already falls on 1 January of the year 10000.
    const Instant first = At("0001-01-01T00:00:00Z"), last = At("9999-12-31T23:59:59Z");
    const DayFiles days(dir.path());
    // Sorted by date although the 2024 file was written first and the range is given backwards.
    // The impossible 30 February, the text file and the samples are left out.
    EXPECT_EQ(days.Files(last, first, "sessions"),
              (std::vector<std::string>{dir / "sessions/1999-12-31.ndjson", dir / "sessions/2024-03-01.ndjson"}));
    EXPECT_EQ(days.Files(At("2024-03-01T00:00:00+01:00"), At("2024-03-01T12:00:00+01:00"), "sessions"),
              (std::vector<std::string>{dir / "sessions/2024-03-01.ndjson"}));
    EXPECT_EQ(days.Bytes(last, first, "sessions"), 4u);
    std::vector<std::string> got;
    days.Walk(first, last, "sessions", [&](std::string_view l) { got.emplace_back(l); });
    EXPECT_EQ(got, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(store->SessionsRange(first, last, "").empty());  // the lines are no sessions
}

// Names alone decide, as the files hold no valid record. 29 February 2024 is a real day and
// counts, 30 February does not.
TEST_F(DayFilesTest, FirstDayIsTheEarliestDayFileOfEitherKind) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::string want;  // the date, "" for none
    };
    const Case cases[] = {
        {"no history", {}, ""},
        {"only other files", {"sessions/notes.txt", "sessions/2024-02-30.ndjson", "samples/2024-03-01.json"},
         ""},
        {"samples only", {"samples/2024-03-02.ndjson", "samples/2024-02-29.ndjson"}, "2024-02-29"},
        {"sessions before samples", {"samples/2024-03-02.ndjson", "sessions/2023-12-31.ndjson"},
         "2023-12-31"},
        {"samples before sessions", {"sessions/2024-03-02.ndjson", "samples/1999-01-01.ndjson"},
         "1999-01-01"},
    };
    for (const Case& c : cases) {
        TempDir d;
        auto st = OpenStore(d.path());
        for (const char* f : c.files) ASSERT_TRUE(AppendFile(d / f, "x\n")) << f;
        const auto got = st->FirstDay();
        EXPECT_EQ(got ? DateText(*got) : "", c.want) << c.name;
    }
}

TEST_F(DayFilesTest, SamplesRangeFiltersSortsAndSkipsBrokenLines) {
    write("samples/2024-03-01.ndjson",
          R"({"s":"a","t":"2024-03-01T12:00:30+01:00","l":2})" "\n"
          R"({"s":"a","t":"2024-03-01T12:00:)" "\n"  // cut short by a concurrent append
          R"({"s":"b","t":"2024-03-01T12:00:10+01:00","l":9})" "\n"
          R"({"s":"a","t":"2024-03-01T12:00:00+01:00","l":1})" "\n"
          R"({"s":"a","t":"2024-03-01T13:00:00+01:00","l":3})" "\n");
    // Two of the five lines remain: the others are cut short, of stream b, or at 13:00 and so past
    // the range. The sample at exactly 12:00:00 belongs to the range, and the result is in time
    // order, not file order.
    auto got = store->SamplesRange("a", At("2024-03-01T12:00:00+01:00"), At("2024-03-01T12:30:00+01:00"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Listeners, 1);
    EXPECT_EQ(got[1].Listeners, 2);
    // A range given backwards reads the same files but finds nothing.
    EXPECT_TRUE(store->SamplesRange("a", At("2024-03-01T12:30:00+01:00"), At("2024-03-01T12:00:00+01:00")).empty());
}

TEST_F(DayFilesTest, SamplesRangeMultiSumsIntoRoundedBuckets) {
    write("samples/2024-03-01.ndjson",
          R"({"s":"a","t":"2024-03-01T12:00:14.9+01:00","l":1})" "\n"
          R"({"s":"b","t":"2024-03-01T12:00:05+01:00","l":2})" "\n"
          R"({"s":"a","t":"2024-03-01T12:00:15+01:00","l":3})" "\n"
          R"({"s":"b","t":"2024-03-01T12:00:31+01:00","l":4})" "\n"
          R"({"s":"c","t":"2024-03-01T12:00:31+01:00","l":50})" "\n");
    struct Case {
        std::vector<std::string> ids;
        int64_t bucket;
        std::vector<std::pair<std::string, int64_t>> want;
    };
    // Times go to the nearest bucket. A width of 0 acts as 30 seconds: 14.9 s goes down to
    // 12:00:00 and 15 s up to 12:00:30, which gives 1 + 2 = 3 and 3 + 4 = 7. At 60 seconds just
    // the sample at 31 s goes up. An id given twice counts twice, and without a match there is no
    // bucket at all.
    const Case cases[] = {
        {{"a", "b"}, 0, {{"2024-03-01T12:00:00+01:00", 3}, {"2024-03-01T12:00:30+01:00", 7}}},
        {{"a", "b"}, 60, {{"2024-03-01T12:00:00+01:00", 6}, {"2024-03-01T12:01:00+01:00", 4}}},
        {{"a", "a"}, 30, {{"2024-03-01T12:00:00+01:00", 2}, {"2024-03-01T12:00:30+01:00", 6}}},
        {{"zzz"}, 30, {}},
    };
    for (const auto& c : cases) {
        auto got = store->SamplesRangeMulti(c.ids, At("2024-03-01T11:00:00+01:00"), At("2024-03-01T13:00:00+01:00"),
                                            c.bucket);
        ASSERT_EQ(got.size(), c.want.size()) << c.bucket;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].StreamID, "ALL");
            EXPECT_TRUE(got[i].Online);
            EXPECT_EQ(FormatRFC3339(got[i].Time), c.want[i].first);
            EXPECT_EQ(got[i].Listeners, c.want[i].second);
        }
    }
}

TEST_F(DayFilesTest, SessionsRangeReadsEndDayFilesAndAddsOpenSessions) {
    // 23:50 to 00:20 of the next day: lies in the next day's file.
    write("sessions/2024-03-02.ndjson",
          R"({"id":"1","stream_id":"a","start":"2024-03-01T23:50:00+01:00","end":"2024-03-02T00:20:00+01:00"})" "\n"
          R"({"id":"2","stream_id":"b","start":"2024-03-02T08:00:00+01:00","end":"2024-03-02T09:00:00+01:00"})" "\n"
          "garbage\n");
    // Session 1 began within this range, but it is kept under the day it ended, and the query
    // opens just the files of the range's own local days.
    auto firstDay = store->SessionsRange(At("2024-03-01T10:00:00+01:00"), At("2024-03-01T23:59:00+01:00"), "");
    EXPECT_TRUE(firstDay.empty());
    auto both = store->SessionsRange(At("2024-03-01T10:00:00+01:00"), At("2024-03-02T10:00:00+01:00"), "");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].ID, "1");
    auto onlyB = store->SessionsRange(At("2024-03-01T10:00:00+01:00"), At("2024-03-02T10:00:00+01:00"), "b");
    ASSERT_EQ(onlyB.size(), 1u);

    Instant now = At("2024-03-02T09:30:00+01:00");
    store->SetClock([&] { return now; });
    store->Ingest("a", Sample{"a", At("2024-03-02T09:29:00+01:00")}, {Listener{"k", "1.1.1.1", "x", 60}}, nullptr);
    auto withOpen = store->SessionsRange(At("2024-03-02T09:00:00+01:00"), At("2024-03-02T10:00:00+01:00"), "a");
    // Session 1 is in a file that is read, but it ended at 00:20, before the range, so the open
    // one is left alone.
    ASSERT_EQ(withOpen.size(), 1u);
    // The returned record ends at the clock's time, 09:30, so the query from 12:00 further down
    // does not reach it.
    EXPECT_EQ(withOpen[0].End, now);
    EXPECT_FALSE(withOpen[0].Active());
    // Counted up to the last sample: the start is 09:28, 60 seconds before 09:29, and the minute
    // from there to the clock's 09:30 is not added.
    EXPECT_EQ(withOpen[0].DurationSec, 60);
    // Not when the query lies wholly before now's open session started.
    EXPECT_TRUE(store->SessionsRange(At("2024-03-02T12:00:00+01:00"), At("2024-03-02T13:00:00+01:00"), "a").empty());
}

TEST_F(DayFilesTest, SessionsRangeSortsManyShuffledSessionsByStart) {
    std::string lines;
    std::vector<int> minutes;
    // 7919 and 300 share no factor, so no minute repeats: 0, 119, 238, 57 and so on. The minute is
    // also the ID, so after sorting, the element at i must have the ID i.
    for (int i = 0; i < 300; ++i) minutes.push_back((i * 7919) % 300);  // a permutation of 0..299
    for (int m : minutes) {
        Instant start = At("2024-03-05T00:00:00+01:00").AddSeconds(m * 60).InLocal();
        Session s{.ID = std::to_string(m), .StreamID = "a", .Start = start, .LastSeen = start, .End = start};
        lines += ToJSONLine(s) + "\n";
    }
    write("sessions/2024-03-05.ndjson", lines);
    // The session of minute 0 starts and ends at the very first instant of the range and still
    // counts.
    auto got = store->SessionsRange(At("2024-03-05T00:00:00+01:00"), At("2024-03-05T23:00:00+01:00"), "");
    ASSERT_EQ(got.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(got[i].ID, std::to_string(i));
}

}  // namespace
}  // namespace sonarik
