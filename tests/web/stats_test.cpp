// The statistics figures: periods (with a pinned zone), the per-address merge,
// buckets, rankings and the streaming aggregator against the sorted list.
#include "web/stats.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "web/print.h"
#include "web/query.h"
#include "web/session_lists.h"
#include "web/tz.h"

namespace sonarik::web {
namespace {

using testing::ScopedTZ;
using testing::local;
using testing::query;


TEST(ParseRange, PresetsCustomPeriodsAndDefaults) {
    ScopedTZ tz("Europe/Berlin");
    // Noon in Berlin summer time, two hours ahead of UTC. Since now is passed in rather than read
    // from a clock, the expected bounds below are exact.
    const Instant now = local(2024, 5, 10, 12, 0);
    struct Case {
        const char* query;
        Instant from, to;
    };
    // A known preset wins over from and to. An unknown one such as 2d, 12m or ALL is ignored, so
    // from and to still count, or the last 24 hours when neither is usable. A to without a time
    // covers its whole day: to=2024-05-01 ends on 2 May at 00:00, while T10:30 is taken as it
    // stands. Text that names no real date or time (30 February, month 13, 24:00) or carries
    // seconds counts as absent. Reversed bounds are returned unswapped.
    const Case cases[] = {
        {"", now.AddSeconds(-86400), now},
        {"period=1d", now.AddSeconds(-86400), now},
        {"period=1w", now.AddSeconds(-7 * 86400), now},
        {"period=1m&from=2024-01-01&to=2024-01-02", now.AddSeconds(-30 * 86400), now},
        {"period=3m", now.AddSeconds(-90 * 86400), now},
        {"period=2d", now.AddSeconds(-86400), now},
        {"period=2d&from=2024-05-01", local(2024, 5, 1), now},
        {"from=2024-05-01&to=2024-05-01", local(2024, 5, 1), local(2024, 5, 2)},
        {"from=2024-05-01T08:15&to=2024-05-01T10:30", local(2024, 5, 1, 8, 15), local(2024, 5, 1, 10, 30)},
        {"from=2024-05-01T8:15", local(2024, 5, 1, 8, 15), now},
        {"from=bogus&to=2024-13-01", now.AddSeconds(-86400), now},
        {"from=2024-02-30&to=2024-05-01T24:00", now.AddSeconds(-86400), now},
        {"from=2024-05-01T10:30:00", now.AddSeconds(-86400), now},
        {"from=2024-05-03&to=2024-05-01", local(2024, 5, 3), local(2024, 5, 2)},
        // The whole day on which the clocks go forward is 23 hours long, the one going back 25.
        {"from=2024-03-31&to=2024-03-31", local(2024, 3, 31), local(2024, 4, 1)},
        {"from=2024-10-27&to=2024-10-27", local(2024, 10, 27), local(2024, 10, 28)},
        // A year of 365 days, and everything since the first recorded day.
        {"period=1y", now.AddSeconds(-365 * 86400), now},
        {"period=1y&from=2024-05-01", now.AddSeconds(-365 * 86400), now},
        {"period=all", local(2023, 11, 5), now},
        {"period=all&from=2024-05-01&to=2024-05-02", local(2023, 11, 5), now},
        {"period=ALL", now.AddSeconds(-86400), now},
        {"period=12m&from=2024-05-01", local(2024, 5, 1), now},
    };
    int historyAsked = 0;
    const HistoryStart history = [&]() -> std::optional<Instant> {
        historyAsked += 1;
        return local(2023, 11, 5);
    };
    for (const Case& c : cases) {
        // The counter runs on through all cases; the difference from this snapshot shows whether
        // this one call asked for the history.
        const int askedBefore = historyAsked;
        auto [from, to] = parseRange(query(c.query), now, history);
        EXPECT_EQ(from, c.from) << c.query << ": from " << FormatRFC3339(from);
        EXPECT_EQ(to, c.to) << c.query << ": to " << FormatRFC3339(to);
        // The offset must belong to the start itself, not to now: 90 days before 10 May is 10
        // February, when Berlin is at 3600 seconds although now is at 7200.
        EXPECT_EQ(from.OffsetSeconds(), LocalOffsetAt(from.UnixSeconds())) << c.query;
        // Listing the day files is for "all" alone.
        EXPECT_EQ(historyAsked - askedBefore, std::string_view(c.query).starts_with("period=all") ? 1 : 0) << c.query;
    }
    auto [from, to] = parseRange(query("from=2024-03-31&to=2024-03-31"), now, history);
    // An end computed as start plus 86400 seconds would give 24 hours here; 23 shows that it is
    // the next local midnight.
    EXPECT_EQ(SecondsBetween(from, to), 23 * 3600);
    std::tie(from, to) = parseRange(query("from=2024-10-27&to=2024-10-27"), now, history);
    EXPECT_EQ(SecondsBetween(from, to), 25 * 3600);
    // Without any recorded day, "all" is the last 24 hours.
    std::tie(from, to) = parseRange(query("period=all"), now, [] { return std::optional<Instant>(); });
    EXPECT_EQ(from, now.AddSeconds(-86400));
    EXPECT_EQ(to, now);
}

// Builds a session that ended dur seconds after its start and was last seen at that end. Fields
// without a parameter, such as Region and City, keep their defaults and are set by the test that
// needs them.
Session sess(std::string ip, int64_t startSec, int64_t dur, std::string country = "", std::string name = "",
             std::string agent = "", std::string stream = "s1") {
    Session s;
    // The ID has to be built before ip is moved into the session below, since the string's content
    // is unspecified after that.
    s.ID = ip + "-" + std::to_string(startSec);
    s.StreamID = std::move(stream);
    s.IP = std::move(ip);
    s.Start = Instant::FromUnix(startSec);
    s.End = s.Start.AddSeconds(dur);
    s.LastSeen = s.End;
    s.DurationSec = dur;
    s.Country = std::move(country);
    s.CountryName = std::move(name);
    s.Agent = std::move(agent);
    return s;
}

// The first session of an address supplies the row's ID, stream, start and end. Fields it leaves
// empty come from a later session that has them, and the durations add up: 60 + 120 + 180 = 360.
TEST(MergeByAddress, OneRowPerAddressWithSummedDurationAndFilledGaps) {
    std::vector<Session> sessions = {
        sess("1.1.1.1", 100, 60, "", "", "", "a"),
        sess("2.2.2.2", 150, 30, "FR", "France", "VLC/3"),
        sess("1.1.1.1", 200, 120, "DE", "Germany", "Winamp/5", "b"),
        sess("1.1.1.1", 300, 180, "AT", "Austria", "mpv", "c"),
    };
    // Only the session starting at 200 has a region and city, the same one whose country and agent
    // should fill the gaps.
    sessions[2].Region = "Bavaria";
    sessions[2].City = "Munich";
    auto rows = mergeByAddress(sessions);
    ASSERT_EQ(rows.size(), 2u);
    const Session& m = rows[0];
    EXPECT_EQ(m.IP, "1.1.1.1");
    EXPECT_EQ(m.DurationSec, 360);
    EXPECT_EQ(m.Start, Instant::FromUnix(100));
    EXPECT_EQ(m.StreamID, "a");
    EXPECT_EQ(m.ID, sessions[0].ID);
    // The end stays at 160, that of the first session, so in a merged row End minus Start (60) is
    // not DurationSec (360).
    EXPECT_EQ(m.End, sessions[0].End);
    // The sessions at 200 and 300 both name a country; the earlier one wins and AT does not
    // replace it.
    EXPECT_EQ(m.Country, "DE");
    EXPECT_EQ(m.CountryName, "Germany");
    EXPECT_EQ(m.Region, "Bavaria");
    EXPECT_EQ(m.City, "Munich");
    EXPECT_EQ(m.Agent, "Winamp/5");
    EXPECT_EQ(rows[1].IP, "2.2.2.2");
    EXPECT_EQ(listeningBucket(m.DurationSec), 1u);  // 6-20 min
}

// Seconds are cut to whole minutes before the choice, so a bucket reaches to the last second of
// its final minute: 1259 s is 20 minutes and stays in bucket 1, 1260 s is 21 and opens bucket 2.
// Negative durations land in bucket 0.
TEST(ListeningBucket, EdgesInWholeMinutes) {
    struct Case {
        int64_t sec;
        size_t bucket;
    };
    const Case cases[] = {{-10, 0}, {0, 0},    {359, 0},   {360, 1},   {1259, 1},  {1260, 2},
                          {3659, 2}, {3660, 3}, {7259, 3}, {7260, 4}, {999999, 4}};
    for (const Case& c : cases) EXPECT_EQ(listeningBucket(c.sec), c.bucket) << c.sec;
}

TEST(TopN, CountDescendingThenLabelAndCut) {
    std::unordered_map<std::string, int64_t> counts = {{"b", 2}, {"a", 2}, {"C", 2}, {"z", 5}, {"y", 1}};
    // Three labels tie at 2. Byte order puts the capital C before a, and b falls to the cut, so
    // the result does not depend on the unordered map's iteration order.
    EXPECT_EQ(topN(counts, 3), (std::vector<labelCount>{{"z", 5}, {"C", 2}, {"a", 2}}));
    EXPECT_EQ(topN(counts, 10).size(), 5u);
    EXPECT_TRUE(topN({}, 10).empty());
}

// With no sessions there is nothing to divide by, and the average must still be 0. The buckets
// keep their labels and order even when their counts are zero.
TEST(StatsOf, EmptyListGivesZerosAndFiveEmptyBuckets) {
    sessionStats s = statsOf({});
    EXPECT_EQ(s.Count, 0);
    EXPECT_EQ(s.Avg, 0);
    EXPECT_TRUE(s.Countries.empty());
    EXPECT_TRUE(s.Players.empty());
    ASSERT_EQ(s.Buckets.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(s.Buckets[i], (labelCount{std::string(kBucketLabels[i]), 0}));
}

TEST(StatsOf, AverageRoundsTowardsZeroAndPlayersAreLabelled) {
    sessionStats s = statsOf({sess("1", 1, 10, "DE", "Germany", "VLC/3"), sess("2", 2, 15, "", "", "vlc 2")});
    EXPECT_EQ(s.Count, 2);
    // (10 + 15) / 2 is 12.5, cut to 12.
    EXPECT_EQ(s.Avg, 12);
    EXPECT_EQ(s.Players, (std::vector<labelCount>{{"VLC", 2}}));
    // A session without code or name is still counted, under a dash with an empty code.
    EXPECT_EQ(s.Countries, (std::vector<countryCount>{{"DE", "Germany", 1}, {"", "—", 1}}));
    EXPECT_EQ(s.Buckets[0].Count, 2);
}

// The sessions arrive out of order and are merged inside the aggregator. Unmerged, they would give
// a count of 3, an average of 120 and three entries in bucket 0.
TEST(StatsAggregator, UniqueMergeOfThreeSessionsCountsOneListener) {
    StatsAggregator agg(true);
    agg.Add(sess("9.9.9.9", 300, 180));
    agg.Add(sess("9.9.9.9", 100, 60));
    agg.Add(sess("9.9.9.9", 200, 120));
    sessionStats s = agg.Finish();
    EXPECT_EQ(s.Count, 1);
    EXPECT_EQ(s.Avg, 360);
    EXPECT_EQ(s.Buckets[1].Count, 1);
}

// The page aggregates sessions in the store's file order; the figures must be
// those of the sorted (and merged) list that the export writes.
TEST(StatsAggregator, AnyOrderGivesTheFiguresOfTheSortedList) {
    // The fixed seed lets a failure be repeated with the same data.
    std::mt19937 rng(7);
    // The pairs include one code with two names, a name without a code, and neither.
    const char* countries[][2] = {{"DE", "Germany"}, {"FR", "France"}, {"", ""}, {"", "Atlantis"}, {"DE", "Deutschland"}};
    const char* agents[] = {"VLC/3", "", "Lavf/58", "Mozilla/5.0 (X11)", "curl/8", "NSPlayer/12"};
    std::vector<Session> sessions;
    for (int i = 0; i < 400; ++i) {
        auto& c = countries[rng() % 5];
        // Starts rise by 7 seconds without ties, which gives mergeByAddress the ascending order it
        // needs. Forty addresses for 400 sessions guarantee repeats, and durations up to 8999 s
        // can reach the last bucket, which opens at 7260.
        sessions.push_back(sess("10.0.0." + std::to_string(rng() % 40), 1000 + i * 7, rng() % 9000, c[0], c[1],
                                agents[rng() % 6]));
    }
    for (bool unique : {false, true}) {
        // Only a copy is shuffled; the expected figures need sessions in ascending order.
        std::vector<Session> shuffled = sessions;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        StatsAggregator agg(unique);
        for (const Session& s : shuffled) agg.Add(s);
        sessionStats got = agg.Finish();
        // statsOf also uses a StatsAggregator, but without merging and fed in order. The first
        // round therefore tests independence of order, the second also the aggregator's own merge
        // against mergeByAddress.
        sessionStats want = statsOf(unique ? mergeByAddress(sessions) : sessions);
        EXPECT_EQ(got.Count, want.Count) << unique;
        EXPECT_EQ(got.Avg, want.Avg) << unique;
        EXPECT_EQ(got.Countries, want.Countries) << unique;
        EXPECT_EQ(got.Players, want.Players) << unique;
        EXPECT_EQ(got.Buckets, want.Buckets) << unique;
    }
}

}  // namespace
}  // namespace sonarik::web
