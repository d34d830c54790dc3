// The audience figures of a history worked out by hand (audience_history.h):
// edges of the period and midnight, the minimum length, an open session, two
// agents on one address, a deleted stream, a stream filter and the period
// before.
#include "analytics/audience.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analytics/audience_history.h"
#include "support/temp_dir.h"
#include "web/tz.h"

namespace sonarik::analytics {
namespace {

using testing::local;

// Every figure in one line, hours and AAS to six decimals.
std::string text(const AudienceFigures& f) {
    return fmt::format(
        "sessions {} active {} starts {} listening {} cume {}"
        " tlh {:.6f} aas {:.6f} tsl {} atsl {} avg {} peak {} at {}",
        f.sessions, f.active, f.starts, f.listeningNsec / 1'000'000'000, f.cume, f.tlhHours, f.aas, f.tslSec,
        f.atslSec, f.avgSessionSec, f.peakListeners, f.peakTime.IsZero() ? "-" : FormatRFC3339(f.peakTime));
}

std::string text(const std::vector<PlaceHours>& places) {
    std::string out;
    for (const PlaceHours& p : places) out += fmt::format("{}: {:.6f}\n", p.label, p.hours);
    return out;
}

class AudienceTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::move(*Store::Open(dir_.path()));
        store_->SetClock([] { return testing::audienceNow(); });
        testing::writeAudienceHistory(*store_);
        index_ = std::make_unique<DayIndex>(*store_);
    }

    AudienceReport report(const Selection& sel, const std::vector<std::string>& ids, int64_t minSec) {
        PeriodScan scan(*index_, sel, testing::audienceNow());
        return Audience(scan, ids, minSec, 30);
    }

    sonarik::testing::ScopedTZ tz_{"Europe/Berlin"};
    sonarik::testing::TempDir dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<DayIndex> index_;
};

// 03-05 00:00 to now (36 hours). s1: A from midnight (1800 s, started
// before), B and C (crossing midnight) whole; two agents on 10.0.0.1. s2: D,
// F open until now (3600 s); E is too short at m = 60. The station adds I of
// the deleted stream. Peaks: s1 5 at 10:00:30, s2 4 and the sum 7 at 10:00.
TEST_F(AudienceTest, FiguresOfThePeriodPerStreamAndStation) {
    const Selection sel{local(2024, 3, 5), local(2024, 3, 6, 12, 0), ""};
    struct Case {
        const char* name;
        Selection sel;
        std::vector<std::string> ids;
        int64_t minSec;
        std::vector<std::string> streams;
        std::string station, regions, cities;
    };
    const std::string s1 =
        "sessions 3 active 3 starts 2 listening 4200 cume 2"
        " tlh 1.166667 aas 0.032407 tsl 2100 atsl 1400 avg 1400 peak 5 at "
        "2024-03-05T10:00:30+01:00";
    const std::string s2 =
        "sessions 2 active 2 starts 2 listening 5400 cume 2"
        " tlh 1.500000 aas 0.041667 tsl 2700 atsl 2700 avg 2700 peak 4 at "
        "2024-03-05T10:00:00+01:00";
    const std::string places = "Bavaria, Germany: 0.833333\nBerlin, Germany: 0.333333\n";
    const std::string cities =
        "Munich, Bavaria, Germany: 0.833333\nVienna, Austria: 0.500000\nBerlin, Berlin, Germany: 0.333333\n";
    const Case cases[] = {
        {"m = 60", sel, {"s1", "s2"}, 60, {s1, s2},
         "sessions 6 active 6 starts 5 listening 9900 cume 5"
         " tlh 2.750000 aas 0.076389 tsl 1980 atsl 1650 avg 1650 peak 7 at "
         "2024-03-05T10:00:00+01:00",
         places, cities},
        {"m = 0 counts the 30-second session", sel, {"s1", "s2"}, 0,
         {s1, "sessions 3 active 3 starts 3 listening 5430 cume 3"
              " tlh 1.508333 aas 0.041898 tsl 1810 atsl 1810 avg 1810 peak 4 at "
              "2024-03-05T10:00:00+01:00"},
         "sessions 7 active 7 starts 6 listening 9930 cume 6"
         " tlh 2.758333 aas 0.076620 tsl 1655 atsl 1418 avg 1418 peak 7 at "
         "2024-03-05T10:00:00+01:00",
         places + "Ile-de-France, France: 0.008333\n", cities + "Paris, Ile-de-France, France: 0.008333\n"},
        {"stream s2 alone", {sel.from, sel.to, "s2"}, {"s2"}, 60, {s2}, s2, "",
         "Vienna, Austria: 0.500000\n"},
        // 03-03 12:00 to 03-05 00:00: A's first half and G; H from 12:00 on,
        // started before; the sample of 50 at 03-04 20:00, none of s2.
        {"previous period", PreviousPeriod(sel), {"s1", "s2"}, 60,
         {"sessions 2 active 2 starts 2 listening 2400 cume 2"
          " tlh 0.666667 aas 0.018519 tsl 1200 atsl 1200 avg 1200 peak 50 at "
          "2024-03-04T20:00:00+01:00",
          "sessions 1 active 1 starts 0 listening 1800 cume 1"
          " tlh 0.500000 aas 0.013889 tsl 1800 atsl 1800 avg 1800 peak 0 at -"},
         "sessions 3 active 3 starts 2 listening 4200 cume 3"
         " tlh 1.166667 aas 0.032407 tsl 1400 atsl 1400 avg 1400 peak 50 at "
         "2024-03-04T20:00:00+01:00",
         "Bavaria, Germany: 0.500000\nZurich, Switzerland: 0.500000\n",
         "Munich, Bavaria, Germany: 0.500000\nZurich, Zurich, Switzerland: 0.500000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudienceReport got = report(c.sel, c.ids, c.minSec);
        ASSERT_EQ(got.streams.size(), c.streams.size());
        for (size_t k = 0; k < c.streams.size(); ++k) EXPECT_EQ(text(got.streams[k]), c.streams[k]) << c.ids[k];
        EXPECT_EQ(text(got.station), c.station);
        EXPECT_EQ(text(got.regions), c.regions);
        EXPECT_EQ(text(got.cities), c.cities);
    }
}

TEST_F(AudienceTest, PeriodBeforeAndChange) {
    const Selection prev = PreviousPeriod({local(2024, 3, 5), local(2024, 3, 6, 12, 0), "s1"});
    EXPECT_EQ(FormatRFC3339(prev.from), "2024-03-03T12:00:00+01:00");
    EXPECT_EQ(FormatRFC3339(prev.to), "2024-03-05T00:00:00+01:00");
    EXPECT_EQ(prev.stream, "s1");
    EXPECT_EQ(PercentChange(0, 5), std::nullopt);
    EXPECT_DOUBLE_EQ(*PercentChange(4, 5), 25);
    EXPECT_DOUBLE_EQ(*PercentChange(4, 0), -100);
}

// 9,000 sessions of 6,000 distinct listeners, far more than the set of
// distinct listeners starts with room for: every one counted once, each
// stream's (the stream follows the address) and the station's.
TEST_F(AudienceTest, ManyListenersAreCountedExactly) {
    std::string lines;
    for (int i = 0; i < 9000; ++i) {
        Session s;
        s.StreamID = i % 2 == 0 ? "s1" : "s2";
        s.IP = fmt::format("10.1.{}.{}", i % 2000 / 200, i % 200);
        s.Agent = fmt::format("Player/{}", i / 2000 % 3);
        s.Start = local(2024, 2, 1).AddSeconds(i * 9);
        s.End = s.LastSeen = s.Start.AddSeconds(60);
        s.DurationSec = 60;
        lines += ToJSONLine(s) + "\n";
    }
    ASSERT_TRUE(AppendFile(DayFiles(dir_.path()).PathOf(kSessionsDir, "2024-02-01"), lines));
    const AudienceReport got = report({local(2024, 2, 1), local(2024, 2, 2), ""}, {"s1", "s2"}, 60);
    EXPECT_EQ(got.station.sessions, 9000);
    EXPECT_EQ(got.station.cume, 6000);
    EXPECT_EQ(got.streams[0].cume, 3000);
    EXPECT_EQ(got.streams[1].cume, 3000);
    EXPECT_EQ(got.station.tslSec, 90);    // 9,000 minutes over 6,000 listeners
    EXPECT_EQ(got.station.atslSec, 60);   // over 9,000 active sessions
}

// AS and SS count the sessions with listening time in the period: one that
// only touches it at an edge has none, and ATSL divides by AS.
TEST_F(AudienceTest, ActiveSessionsHaveListeningTimeInThePeriod) {
    const Instant from = local(2024, 2, 10, 10, 0), to = local(2024, 2, 10, 12, 0);
    struct Line {
        Instant start, end;
    };
    const Line lines[] = {
        {from.AddSeconds(-600), from}, {from.AddSeconds(600), from.AddSeconds(1800)}, {to, to.AddSeconds(600)}};
    std::string text;
    for (size_t i = 0; i < std::size(lines); ++i) {
        Session s;
        s.StreamID = "s1";
        s.IP = fmt::format("10.2.0.{}", i);
        s.Start = lines[i].start;
        s.End = s.LastSeen = lines[i].end;
        s.DurationSec = SecondsBetween(s.Start, s.End);
        text += ToJSONLine(s) + "\n";
    }
    ASSERT_TRUE(AppendFile(DayFiles(dir_.path()).PathOf(kSessionsDir, "2024-02-10"), text));
    const AudienceReport got = report({from, to, ""}, {"s1"}, 60);
    EXPECT_EQ(got.station.active, 1);
    EXPECT_EQ(got.station.starts, 1);
    EXPECT_EQ(got.station.listeningNsec, int64_t{1200} * 1'000'000'000);
    EXPECT_EQ(got.station.atslSec, 1200);
}

// One city name in many regions: each (city, region, country) is a place of
// its own, its hours whole however many of them a day holds.
TEST_F(AudienceTest, ACityNameInManyRegionsIsManyPlaces) {
    std::string lines;
    for (int i = 0; i < 40; ++i) {
        Session s;
        s.StreamID = "s1";
        s.IP = fmt::format("10.3.0.{}", i);
        s.CountryName = "United States";
        s.Region = fmt::format("Region {:02}", i);
        s.City = "Springfield";
        s.Start = local(2024, 2, 12, 10, 0);
        s.DurationSec = 3600 + 60 * i;
        s.End = s.LastSeen = s.Start.AddSeconds(s.DurationSec);
        lines += ToJSONLine(s) + "\n";
    }
    ASSERT_TRUE(AppendFile(DayFiles(dir_.path()).PathOf(kSessionsDir, "2024-02-12"), lines));
    const AudienceReport got = report({local(2024, 2, 12), local(2024, 2, 13), ""}, {"s1"}, 60);
    std::string want;
    for (int i = 39; i >= 30; --i)
        want += fmt::format("Springfield, Region {:02}, United States: {:.6f}\n", i, (3600 + 60 * i) / 3600.0);
    EXPECT_EQ(text(got.cities), want);
}

TEST_F(AudienceTest, EmptyPeriodHasNoPeak) {
    const AudienceReport got = report({local(2024, 1, 1), local(2024, 1, 2), ""}, {"s1"}, 60);
    EXPECT_EQ(text(got.station),
              "sessions 0 active 0 starts 0 listening 0 cume 0"
              " tlh 0.000000 aas 0.000000 tsl 0 atsl 0 avg 0 peak 0 at -");
    EXPECT_TRUE(got.regions.empty());
}

}  // namespace
}  // namespace sonarik::analytics
