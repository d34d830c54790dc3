// Which session day files a period reads. A session is filed under the day of
// its end, so a period reads its own days and the later days holding a
// session that started before its end, however many days lie between, and
// not the others; the day before only when a file named in another zone
// (an import's UTC dates) ends after its start. The spans come from the index
// headers and stay right when the index is old, missing or rebuilt.
#include "analytics/period_scan.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "analytics/index_file.h"
#include "base/files.h"
#include "model/json.h"
#include "store/day_files.h"
#include "support/temp_dir.h"
#include "web/query.h"
#include "web/tz.h"

namespace sonarik::analytics {
namespace {

using testing::local;

class PeriodScanFiles : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::move(*Store::Open(dir_.path()));
        store_->SetClock([this] { return now_; });
        index_ = std::make_unique<DayIndex>(*store_);
        // Day 10 holds the period (12:00-13:00); 11 a session across
        // midnight from inside it; 12 and 13 only sessions started after it;
        // 14 one that began in it; 15 nothing of it; 16 is today, nothing of it yet.
        add(local(2024, 3, 10, 12, 10), local(2024, 3, 10, 12, 40));
        add(local(2024, 3, 10, 12, 50), local(2024, 3, 11, 0, 20));
        add(local(2024, 3, 12, 8, 0), local(2024, 3, 12, 9, 0));
        add(local(2024, 3, 13, 8, 0), local(2024, 3, 13, 9, 0));
        add(local(2024, 3, 10, 12, 30), local(2024, 3, 14, 2, 0));
        add(local(2024, 3, 15, 8, 0), local(2024, 3, 15, 9, 0));
        add(local(2024, 3, 16, 8, 0), local(2024, 3, 16, 9, 0));
    }

    void add(const Instant& start, const Instant& end) {
        Session s;
        s.StreamID = "s1";
        s.IP = "10.0.0.1";
        s.Start = start;
        s.End = s.LastSeen = end;
        s.DurationSec = SecondsBetween(start, end);
        ASSERT_TRUE(AppendFile(DayFiles(dir_.path()).PathOf(kSessionsDir, DateText(end.Civil())), ToJSONLine(s) + "\n"));
    }

    // The days of the month that the period's walk reads, and its sessions' count.
    std::pair<std::vector<int>, int> read(const Instant& from, const Instant& to) {
        PeriodScan scan(*index_, {from, to, ""}, now_);
        std::vector<int> days;
        for (const DayFile& f : scan.SessionFiles()) days.push_back(CivilFromDays(f.day).day);
        int sessions = 0;
        scan.SessionsInOrder([&](const Session&) { return ++sessions; });
        return {days, sessions};
    }

    sonarik::testing::ScopedTZ tz_{"Europe/Berlin"};
    sonarik::testing::TempDir dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<DayIndex> index_;
    Instant now_ = local(2024, 3, 16, 10, 0);
};

TEST_F(PeriodScanFiles, LaterDaysAreReadOnlyWhenASessionOfThemStartedBeforeThePeriodEnds) {
    struct Case {
        const char* name;
        Instant from, to;
        std::vector<int> days;
        int sessions;
    } cases[] = {
        {"an hour", local(2024, 3, 10, 12, 0), local(2024, 3, 10, 13, 0), {10, 11, 14}, 3},
        {"after the long one began", local(2024, 3, 12, 0, 0), local(2024, 3, 12, 23, 0), {12, 14}, 2},
        {"the last closed day", local(2024, 3, 15, 0, 0), local(2024, 3, 15, 23, 0), {15}, 1},
        {"edges: from where one ends, to where the next starts", local(2024, 3, 10, 12, 40),
         local(2024, 3, 10, 12, 50), {10, 14}, 1},
        {"an edge: to where the long one starts", local(2024, 3, 10, 12, 0), local(2024, 3, 10, 12, 30), {10}, 1},
        {"reversed", local(2024, 3, 10, 13, 0), local(2024, 3, 10, 12, 0), {}, 0},
    };
    for (int pass = 0; pass < 2; ++pass)  // building the index, then reading it
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} (pass {})", c.name, pass));
            const auto [days, sessions] = read(c.from, c.to);
            EXPECT_EQ(days, c.days);
            EXPECT_EQ(sessions, c.sessions);
        }
}

// Today's file has no index: its JSON tells, and is read again once it grows.
TEST_F(PeriodScanFiles, TodaysFileIsReadWhenItHoldsASessionStartedBeforeThePeriodEnds) {
    const Instant from = local(2024, 3, 10, 12, 0), to = local(2024, 3, 10, 13, 0);
    EXPECT_EQ(read(from, to), std::make_pair(std::vector<int>{10, 11, 14}, 3));
    add(local(2024, 3, 10, 12, 45), local(2024, 3, 16, 9, 30));
    EXPECT_EQ(read(from, to), std::make_pair(std::vector<int>{10, 11, 14, 16}, 4));
    EXPECT_EQ(read(local(2024, 3, 16, 0, 0), local(2024, 3, 16, 1, 0)), std::make_pair(std::vector<int>{16}, 1));
}

TEST_F(PeriodScanFiles, TheDayBeforeIsReadWhenItsFileEndsAfterThePeriodStarts) {
    // An import names its files by UTC dates: 23:30 UTC on the 9th is 00:30 on the 10th here.
    Session s;
    s.StreamID = "s1";
    s.IP = "10.0.0.2";
    s.Start = Instant::FromUnix(local(2024, 3, 9, 23, 0).UnixSeconds());
    s.End = s.LastSeen = Instant::FromUnix(local(2024, 3, 10, 0, 30).UnixSeconds());
    s.DurationSec = 5400;
    ASSERT_TRUE(AppendFile(DayFiles(dir_.path()).PathOf(kSessionsDir, "2024-03-09"), ToJSONLine(s) + "\n"));
    EXPECT_EQ(read(local(2024, 3, 10, 0, 0), local(2024, 3, 10, 1, 0)), std::make_pair(std::vector<int>{9, 10}, 1));
    EXPECT_EQ(read(local(2024, 3, 10, 0, 30), local(2024, 3, 10, 1, 0)), std::make_pair(std::vector<int>{10}, 0));
}

TEST_F(PeriodScanFiles, SpanOfAnIndexOfTheFormerVersionIsRebuiltNotMisread) {
    const DayFile day14{DaysFromCivil(2024, 3, 14), DayFilePath(*store_, Kind::Sessions, DaysFromCivil(2024, 3, 14))};
    const SessionSpan want{local(2024, 3, 10, 12, 30).UnixSeconds(), local(2024, 3, 14, 2, 0).UnixSeconds(), 0, 0};
    EXPECT_EQ(index_->Span(day14), want);
    // The same file as the former version wrote it: its header had no span.
    const std::string path = index_->PathOf(Kind::Sessions, day14.day);
    ASSERT_TRUE(ReadIndexSpan(path, {Kind::Sessions, day14.day, *StampOf(day14.path)}));
    const uint32_t former = kIndexVersion - 1;
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(8);
        f.write(reinterpret_cast<const char*>(&former), sizeof former);
    }
    EXPECT_FALSE(ReadIndexSpan(path, {Kind::Sessions, day14.day, *StampOf(day14.path)}));
    EXPECT_EQ(index_->Span(day14), want);
    EXPECT_TRUE(ReadIndexSpan(path, {Kind::Sessions, day14.day, *StampOf(day14.path)}));
}

}  // namespace
}  // namespace sonarik::analytics
