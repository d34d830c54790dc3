// The performances of plays, one session at a time against two plays of
// stream "s" polled every minute: "A - One" from 10:00 to 10:02, "B - Two"
// from 10:02 to 10:04 (ended by a poll without a song), and "C - Three" at
// the period's last poll, 10:06, which lasts no time. A session that only
// touches a play at an edge received none of it; one filed under a later day
// counts as much as one filed under the plays' day.
#include "analytics/performances.h"

#include <gtest/gtest.h>

#include "analytics/plays.h"
#include "base/files.h"
#include "model/json.h"
#include "support/temp_dir.h"
#include "web/tz.h"

namespace sonarik::analytics {
namespace {

Instant at(int hour, int minute, int second = 0, int32_t nanos = 0) {
    return Instant::FromLocalCivil({2024, 5, 1, hour, minute, second}).AddNanos(nanos);
}

// The samples of the plays, every minute from 10:00 to 10:06 on 2024-05-01.
void writePlays(const std::string& dir) {
    const char* songs[] = {"A - One", "A - One", "B - Two", "B - Two", "", "", "C - Three"};
    std::string samples;
    for (int m = 0; m <= 6; ++m) {
        Sample s;
        s.StreamID = "s";
        s.Time = at(10, m);
        s.Online = true;
        s.Listeners = 1;
        s.Song = songs[m];
        samples += ToJSONLine(s) + "\n";
    }
    ASSERT_TRUE(AppendFile(JoinPath(JoinPath(dir, kSamplesDir), "2024-05-01.ndjson"), samples));
}

void writeSession(const std::string& dir, const std::string& date, const Instant& start, const Instant& end) {
    Session s;
    s.StreamID = "s";
    s.IP = "10.0.0.9";
    s.Start = start;
    s.End = s.LastSeen = end;
    s.DurationSec = end.UnixSeconds() - start.UnixSeconds();
    ASSERT_TRUE(AppendFile(JoinPath(JoinPath(dir, kSessionsDir), date + ".ndjson"), ToJSONLine(s) + "\n"));
}

std::vector<int64_t> performancesOf(DayIndex& index, const Instant& now) {
    PeriodScan scan(index, {at(9, 0), at(10, 6), ""}, now);
    std::vector<int64_t> got;
    PlaysInOrder(scan, 60, 60, [&](const Play& p) {
        got.push_back(p.performances);
        return true;
    });
    return got;
}

TEST(Performances, QualifiedSessionsThatReceivedAnyPartOfThePlay) {
    sonarik::testing::ScopedTZ tz("Europe/Berlin");
    struct Case {
        const char* name;
        const char* stream;
        Instant start, end;
        int64_t durationSec;
        std::vector<int64_t> want;  // One, Two, Three
    };
    const Case cases[] = {
        {"ends as the play starts", "s", at(9, 50), at(10, 0), 600, {0, 0, 0}},
        {"starts as the play ends", "s", at(10, 4), at(10, 20), 960, {0, 0, 0}},
        {"one second of it", "s", at(9, 59), at(10, 0, 1), 62, {1, 0, 0}},
        {"half a second of one, touching the next", "s", at(10, 1, 59, 500'000'000), at(10, 2), 60, {1, 0, 0}},
        {"across the change of songs", "s", at(10, 1), at(10, 3), 120, {1, 1, 0}},
        {"all of them", "s", at(9, 0), at(11, 0), 7200, {1, 1, 0}},
        {"too short to count", "s", at(10, 2), at(10, 2, 59), 59, {0, 0, 0}},
        {"another stream", "t", at(10, 0), at(10, 5), 300, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        sonarik::testing::TempDir dir;
        auto store = std::move(*Store::Open(dir.path()));
        writePlays(dir.path());
        Session s;
        s.StreamID = c.stream;
        s.IP = "10.0.0.1";
        s.Start = c.start;
        s.End = s.LastSeen = c.end;
        s.DurationSec = c.durationSec;
        ASSERT_TRUE(AppendFile(JoinPath(JoinPath(dir.path(), kSessionsDir), "2024-05-01.ndjson"), ToJSONLine(s) + "\n"));

        DayIndex index(*store);
        const std::vector<int64_t> got = performancesOf(index, at(23, 0));
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// A session is filed under the day it ended: one that began during the first
// play and ended the next day lies in a later day file whose earliest start
// is before that of the play's own day file, and is counted all the same,
// from the index of a closed day and from the JSON of today.
TEST(Performances, SessionsFiledUnderALaterDayCountFromTheirStart) {
    sonarik::testing::ScopedTZ tz("Europe/Berlin");
    sonarik::testing::TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    writePlays(dir.path());
    writeSession(dir.path(), "2024-05-01", at(10, 3), at(10, 5));                      // Two
    writeSession(dir.path(), "2024-05-02", at(10, 1), at(10, 0).AddSeconds(15 * 3600));  // One, Two
    DayIndex index(*store);
    for (const Instant& now : {at(23, 0), at(10, 0).AddSeconds(48 * 3600)}) {
        const std::vector<int64_t> want = {1, 2, 0};
        EXPECT_EQ(performancesOf(index, now), want) << "at " << FormatRFC3339(now);
    }
}

}  // namespace
}  // namespace sonarik::analytics
