// Plays from a hand-checked history (plays_history.h): where plays begin and
// end, their listener figures (each sample for the time to its stream's next
// one, at most twice the step), their order across two streams and midnight,
// the period's edges, the stream filter, the summary and the title split.
#include "analytics/plays.h"

#include <algorithm>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "analytics/plain_figures.h"
#include "analytics/plays_history.h"
#include "support/temp_dir.h"
#include "web/tz.h"

namespace sonarik::analytics {
namespace {

using testing::PlaysAt;

// A play as the test writes it: local start and end, stream, artist, title, figures.
struct Row {
    Instant start, end;
    std::string stream, artist, title;
    int64_t atStart, peak, listenerSeconds;
    int64_t performances = 0;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << FormatRFC3339(r.start) << ".." << FormatRFC3339(r.end) << " " << r.stream << " [" << r.artist << "|"
              << r.title << "] " << r.atStart << "/" << r.peak << "/" << r.listenerSeconds << " x" << r.performances;
}

Row rowOf(const Play& p) {
    return {p.start,         p.end,           p.streamID,       p.artist,         p.title,
            p.listenersAtStart, p.peakListeners, p.listenerSeconds, p.performances};
}

// The plays of the whole history, in order (local times: call with the zone pinned).
std::vector<Row> allPlays() {
    return {
    {PlaysAt(1, 23, 50), PlaysAt(1, 23, 52), "a", "A1", "One", 2, 4, 360},
    // Polled every 8 and 3.5 minutes: each poll stands for twice the step, 120 s.
    {PlaysAt(1, 23, 50, 30), PlaysAt(2, 0, 2), "b", "B1", "Long", 10, 12, 2640},
    // Ended by an offline sample that still names the song.
    {PlaysAt(1, 23, 52), PlaysAt(1, 23, 53), "a", "A2", "Two", 3, 3, 180},
    // Back online with the same song: a new play, ended by the empty song.
    {PlaysAt(1, 23, 54), PlaysAt(1, 23, 55), "a", "A2", "Two", 5, 5, 300},
    // Across midnight, over a gap in the polls (23:56 to 23:59 stands for 120 s).
    {PlaysAt(1, 23, 56), PlaysAt(2, 0, 2), "a", "", "Solo Title", 2, 7, 1440},
    // Equal starts in the order of the samples; the last sample ends its play
    // and counts for twice the step.
    {PlaysAt(2, 0, 2), PlaysAt(2, 0, 3), "a", "A3", "Three - Remix", 1, 2, 300},
    // Its one poll stands for the 30 s to the stream's next poll.
    {PlaysAt(2, 0, 2), PlaysAt(2, 0, 2, 30), "b", "B2", "Next", 8, 8, 240},
    };
}

class PlaysTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::move(*Store::Open(dir_.path()));
        testing::WritePlaysHistory(dir_.path(), "a", "b");
    }

    // The plays of the selection: the closed days from their index, or with
    // the second day being today, that one from its JSON.
    std::vector<Row> plays(const Selection& sel, bool secondDayToday, size_t stopAfter = SIZE_MAX) {
        DayIndex index(*store_);
        const Instant now = secondDayToday ? PlaysAt(2, 12, 0) : PlaysAt(2, 0, 0).AddSeconds(3 * 86400);
        PeriodScan scan(index, sel, now);
        std::vector<Row> out;
        PlaysInOrder(scan, testing::kPlaysPollStep, 0, [&](const Play& p) {
            out.push_back(rowOf(p));
            return out.size() < stopAfter;
        });
        return out;
    }

    testing::ScopedTZ tz_{"Europe/Berlin"};
    testing::TempDir dir_;
    std::unique_ptr<Store> store_;
};

TEST_F(PlaysTest, PlaysOfPeriodsAndStreamsFromIndexAndFromJSON) {
    const std::vector<Row> kAll = allPlays();
    const Instant dayStart = PlaysAt(1, 0, 0), dayEnd = PlaysAt(2, 23, 59);
    struct Case {
        const char* name;
        Selection sel;
        std::vector<Row> want;
    };
    const Case cases[] = {
        {"whole history", {dayStart, dayEnd, ""}, kAll},
        {"stream b", {dayStart, dayEnd, "b"}, {kAll[1], kAll[6]}},
        {"unknown stream", {dayStart, dayEnd, "c"}, {}},
        // Plays cut at both edges: they begin at the period's first sample and
        // end at its last one.
        {"inside",
         {PlaysAt(1, 23, 50, 45), PlaysAt(2, 0, 2, 45), ""},
         {{PlaysAt(1, 23, 51), PlaysAt(1, 23, 52), "a", "A1", "One", 4, 4, 240},
          kAll[2],
          kAll[3],
          kAll[4],
          {PlaysAt(1, 23, 58, 30), PlaysAt(2, 0, 2), "b", "B1", "Long", 12, 12, 1440},
          // The period's last poll stands for the 45 s to its end.
          {PlaysAt(2, 0, 2), PlaysAt(2, 0, 2), "a", "A3", "Three - Remix", 1, 1, 45},
          kAll[6]}},
        {"first day only",
         {dayStart, PlaysAt(2, 0, 0), ""},
         {kAll[0],
          {PlaysAt(1, 23, 50, 30), PlaysAt(1, 23, 58, 30), "b", "B1", "Long", 10, 12, 1200 + 12 * 90},
          kAll[2],
          kAll[3],
          {PlaysAt(1, 23, 56), PlaysAt(1, 23, 59), "a", "", "Solo Title", 2, 7, 240 + 7 * 60}}},
        {"empty period", {PlaysAt(1, 12, 0), PlaysAt(1, 13, 0), ""}, {}},
    };
    for (const Case& c : cases) {
        for (bool today : {false, true}) {
            const std::vector<Row> got = plays(c.sel, today);
            EXPECT_EQ(got, c.want) << c.name << (today ? ", second day from JSON" : ", from the index");
        }
    }
}

TEST_F(PlaysTest, StopsWhenAsked) {
    const std::vector<Row> got = plays({PlaysAt(1, 0, 0), PlaysAt(2, 23, 59), ""}, false, 3);
    const std::vector<Row> all = allPlays();
    EXPECT_EQ(got, std::vector<Row>(all.begin(), all.begin() + 3));
}

TEST_F(PlaysTest, SummaryRanksSongsByListeningHoursAndListsTheNewestFirst) {
    DayIndex index(*store_);
    PeriodScan scan(index, {PlaysAt(1, 0, 0), PlaysAt(2, 23, 59), ""}, PlaysAt(5, 0, 0));
    const PlaysSummary sum = SummarisePlays(scan, testing::kPlaysPollStep, 0, 4, 2);
    struct Song {
        std::string artist, title;
        int64_t plays, listenerSeconds;
        bool operator==(const Song&) const = default;
    };
    std::vector<Song> top;
    for (const SongHours& s : sum.top) top.push_back({s.artist, s.title, s.plays, s.listenerSeconds});
    EXPECT_EQ(top, (std::vector<Song>{{"B1", "Long", 1, 2640}, {"", "Solo Title", 1, 1440}, {"A2", "Two", 2, 480},
                                      {"A1", "One", 1, 360}}));
    ASSERT_EQ(sum.newest.size(), 2u);
    EXPECT_EQ(rowOf(sum.newest[0]), allPlays()[6]);
    EXPECT_EQ(rowOf(sum.newest[1]), allPlays()[5]);
}

// The plays of samples by the rule itself (plain_figures.h), as rows.
std::vector<Row> playsByTheRule(const std::vector<Sample>& ordered, const std::vector<int64_t>& steps,
                                const Selection& sel) {
    std::vector<Row> rows;
    for (const testing::plain::Play& p : testing::plain::PlaysByTheRule(ordered, steps, {sel.from, sel.to, sel.stream}))
        rows.push_back({p.start, p.end, p.stream, p.artist, p.title, p.atStart, p.peak, p.listenerSeconds});
    return rows;
}

// Random histories of three streams over three days, some lines out of
// order, the poll interval changed, gaps and double polls, and listeners of
// every length, some begun days before the day they are filed under, against
// the rule: whole days from the index (built on the first walk), days cut by
// the period and today from their samples, plays across midnight from both,
// and long plays followed ahead, one of them days long.
TEST(PlaysRandom, EveryPeriodGivesThePlaysOfTheRule) {
    testing::ScopedTZ tz{"Europe/Berlin"};
    std::mt19937 rng(20270102);
    const char* songs[] = {"A - One", "A - Two", "Three", "", "B - Four"};
    auto earlier = [](const Sample& x, const Sample& y) { return x.Time < y.Time; };
    int64_t longest = 0;  // play, in seconds
    for (int history = 0; history < 6; ++history) {
        sonarik::testing::TempDir dir;
        auto store = std::move(*Store::Open(dir.path()));
        std::vector<std::vector<Sample>> days(3);
        std::map<std::string, const char*> current;  // each stream's song
        std::vector<Session> sessions;
        int64_t performed = 0;
        for (int d = 0; d < 3; ++d) {
            for (const char* stream : {"a", "b", "c"}) {
                // The poll interval changes on the middle day; some polls
                // fail for a long while (a gap), some come twice in a step (a restart).
                const int64_t interval = d == 1 ? 300 : 600;
                for (int64_t t = std::uniform_int_distribution<int64_t>(0, 120)(rng); t < 86400;
                     t += rng() % 20 == 0 ? 7 : rng() % 20 == 0 ? 5 * interval : interval) {
                    Sample x;
                    x.StreamID = stream;
                    x.Time = Instant::FromLocalCivil({2024, 5, 1 + d, 0, 0, 0}).AddSeconds(t);
                    // In one history the stream that keeps its title never goes off: one play of days.
                    x.Online = rng() % 10 != 0 || (std::string(stream) == "c" && history == 3);
                    x.Listeners = static_cast<int64_t>(rng() % 30);
                    // Songs last a few polls; a stream that keeps one title shows long plays.
                    if (rng() % 4 == 0 || !current.count(stream)) current[stream] = songs[rng() % 5];
                    x.Song = std::string(stream) == "c" && history % 2 ? "Kept - Title" : current[stream];
                    days[d].push_back(x);
                }
            }
            // Interleaved by time as the ingest writes them; the middle day partly shuffled, as an import may.
            std::stable_sort(days[d].begin(), days[d].end(), earlier);
            if (d == 1) std::shuffle(days[d].begin(), days[d].begin() + 40, rng);
            const std::string file = JoinPath(JoinPath(dir.path(), kSamplesDir), DateText(days[d][0].Time.Civil()));
            for (const Sample& x : days[d]) ASSERT_TRUE(AppendFile(file + ".ndjson", ToJSONLine(x) + "\n"));
            // Listeners of every length within the day, some too short to count.
            std::string lines;
            for (int k = 0; k < 60; ++k) {
                Session x;
                x.StreamID = std::string(1, static_cast<char>('a' + rng() % 3));
                x.IP = "10.0.0." + std::to_string(k);
                x.Start = Instant::FromLocalCivil({2024, 5, 1 + d, 0, 0, 0})
                              .AddSeconds(std::uniform_int_distribution<int64_t>(0, 80000)(rng));
                x.DurationSec = std::uniform_int_distribution<int64_t>(0, 6000)(rng);
                x.End = x.LastSeen = x.Start.AddSeconds(x.DurationSec);
                if (k % 20 == 0) {  // begun up to two days before the day it ended, where it is filed
                    const int64_t before = std::uniform_int_distribution<int64_t>(0, 2 * 86400)(rng);
                    x.Start = x.Start.AddSeconds(-before);
                    x.DurationSec += before;
                }
                sessions.push_back(x);
                lines += ToJSONLine(x) + "\n";
            }
            ASSERT_TRUE(AppendFile(JoinPath(JoinPath(dir.path(), kSessionsDir), DateText(days[d][0].Time.Civil())) +
                                       ".ndjson",
                                   lines));
        }
        std::vector<Sample> ordered;
        std::vector<int64_t> steps;
        for (std::vector<Sample> day : days) {
            std::stable_sort(day.begin(), day.end(), earlier);
            ordered.insert(ordered.end(), day.begin(), day.end());
            steps.resize(ordered.size(), testing::plain::stepOf(day));
        }
        auto at = [](int day, int64_t second) {
            return Instant::FromLocalCivil({2024, 5, day, 0, 0, 0}).AddSeconds(second);
        };
        std::vector<Selection> periods = {
            {at(1, 0), at(3, 86399), ""}, {at(2, 0), at(2, 86399), ""}, {at(1, 0), at(3, 86399), "c"}};
        for (int k = 0; k < 4; ++k) {
            const int64_t a = std::uniform_int_distribution<int64_t>(0, 3 * 86400)(rng);
            const int64_t b = std::uniform_int_distribution<int64_t>(0, 3 * 86400)(rng);
            periods.push_back({at(1, std::min(a, b)), at(1, std::max(a, b)), k % 2 ? "b" : ""});
        }
        for (const Selection& sel : periods) {
            std::vector<Row> want = playsByTheRule(ordered, steps, sel);
            // Performances by their definition, every session against every play.
            for (Row& r : want) {
                for (const Session& x : sessions)
                    r.performances += x.StreamID == r.stream && x.DurationSec >= 60 && r.start < r.end &&
                                      x.Start < r.end && r.start < x.End;
                performed += r.performances;
                longest = std::max(longest, r.end.UnixSeconds() - r.start.UnixSeconds());
            }
            for (const Instant& now : {at(5, 0), at(3, 43200)}) {  // every day closed; the last one today
                DayIndex index(*store);
                // With one play waiting at most, every long play is followed ahead to its end.
                for (size_t maxWaiting : {size_t{4096}, size_t{1}}) {
                    PeriodScan scan(index, sel, now);
                    std::vector<Row> got;
                    PlaysInOrder(
                        scan, 30, 60,
                        [&](const Play& p) {
                            got.push_back(rowOf(p));
                            return true;
                        },
                        maxWaiting);
                    ASSERT_EQ(got, want) << "history " << history << ", " << FormatRFC3339(sel.from) << ".."
                                         << FormatRFC3339(sel.to) << " " << sel.stream << ", at most " << maxWaiting
                                         << " waiting";
                }
            }
        }
        EXPECT_GT(performed, 100) << "history " << history << " has listeners to the plays";
    }
    EXPECT_GT(longest, 86400) << "a play lasts more than a day";
}

TEST(SplitSong, ArtistAndTitleAtTheFirstSeparator) {
    struct Case {
        std::string_view song, artist, title;
    };
    const Case cases[] = {
        {"Artist - Title", "Artist", "Title"},
        {"A - B - C", "A", "B - C"},
        {"Title alone", "", "Title alone"},
        {"Hyphen-ated-Title", "", "Hyphen-ated-Title"},
        {"Artist -Title", "", "Artist -Title"},
        {" - Title", "", "Title"},
        {"Artist - ", "Artist", ""},
        {"", "", ""},
        // En and em dashes between blanks split as the hyphen does; the first of any kind wins.
        {"Artist \u2013 Title", "Artist", "Title"},
        {"Artist \u2014 Title", "Artist", "Title"},
        {"A \u2014 B - C", "A", "B - C"},
        {"A - B \u2013 C", "A", "B \u2013 C"},
        {"A \u2013 B \u2014 C", "A", "B \u2014 C"},
        {"Jean\u2013Michel \u2014 Oxyg\u00e8ne", "Jean\u2013Michel", "Oxyg\u00e8ne"},
        {"Artist\u2014Title", "", "Artist\u2014Title"},
        {"Artist \u2013Title", "", "Artist \u2013Title"},
    };
    for (const Case& c : cases) {
        const auto [artist, title] = SplitSong(c.song);
        EXPECT_EQ(artist, c.artist) << c.song;
        EXPECT_EQ(title, c.title) << c.song;
    }
}

}  // namespace
}  // namespace sonarik::analytics
