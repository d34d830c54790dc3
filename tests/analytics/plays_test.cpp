// Plays from a hand-checked history (plays_history.h): where plays begin and
// end, their listener figures, their order across two streams and midnight,
// the period's edges, the stream filter, the summary and the title split.
#include "analytics/plays.h"

#include <gtest/gtest.h>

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
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << FormatRFC3339(r.start) << ".." << FormatRFC3339(r.end) << " " << r.stream << " [" << r.artist << "|"
              << r.title << "] " << r.atStart << "/" << r.peak << "/" << r.listenerSeconds;
}

Row rowOf(const Play& p) {
    return {p.start, p.end, p.streamID, p.artist, p.title, p.listenersAtStart, p.peakListeners, p.listenerSeconds};
}

// The plays of the whole history, in order (local times: call with the zone pinned).
std::vector<Row> allPlays() {
    return {
    {PlaysAt(1, 23, 50), PlaysAt(1, 23, 52), "a", "A1", "One", 2, 4, 360},
    {PlaysAt(1, 23, 50, 30), PlaysAt(2, 0, 2), "b", "B1", "Long", 10, 12, 1320},
    // Ended by an offline sample that still names the song.
    {PlaysAt(1, 23, 52), PlaysAt(1, 23, 53), "a", "A2", "Two", 3, 3, 180},
    // Back online with the same song: a new play, ended by the empty song.
    {PlaysAt(1, 23, 54), PlaysAt(1, 23, 55), "a", "A2", "Two", 5, 5, 300},
    // Across midnight, over a gap in the polls.
    {PlaysAt(1, 23, 56), PlaysAt(2, 0, 2), "a", "", "Solo Title", 2, 7, 900},
    // Equal starts in the order of the samples; the last sample ends its play and counts.
    {PlaysAt(2, 0, 2), PlaysAt(2, 0, 3), "a", "A3", "Three - Remix", 1, 2, 180},
    {PlaysAt(2, 0, 2), PlaysAt(2, 0, 2, 30), "b", "B2", "Next", 8, 8, 480},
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
        PlaysInOrder(scan, testing::kPlaysPollStep, [&](const Play& p) {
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
          {PlaysAt(1, 23, 58, 30), PlaysAt(2, 0, 2), "b", "B1", "Long", 12, 12, 720},
          {PlaysAt(2, 0, 2), PlaysAt(2, 0, 2), "a", "A3", "Three - Remix", 1, 1, 60},
          kAll[6]}},
        {"first day only",
         {dayStart, PlaysAt(2, 0, 0), ""},
         {kAll[0],
          {PlaysAt(1, 23, 50, 30), PlaysAt(1, 23, 58, 30), "b", "B1", "Long", 10, 12, 1320},
          kAll[2],
          kAll[3],
          {PlaysAt(1, 23, 56), PlaysAt(1, 23, 59), "a", "", "Solo Title", 2, 7, 540}}},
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
    const PlaysSummary sum = SummarisePlays(scan, testing::kPlaysPollStep, 4, 2);
    struct Song {
        std::string artist, title;
        int64_t plays, listenerSeconds;
        bool operator==(const Song&) const = default;
    };
    std::vector<Song> top;
    for (const SongHours& s : sum.top) top.push_back({s.artist, s.title, s.plays, s.listenerSeconds});
    // Equal hours: artist ascending.
    EXPECT_EQ(top, (std::vector<Song>{{"B1", "Long", 1, 1320}, {"", "Solo Title", 1, 900}, {"A2", "Two", 2, 480},
                                      {"B2", "Next", 1, 480}}));
    ASSERT_EQ(sum.newest.size(), 2u);
    EXPECT_EQ(rowOf(sum.newest[0]), allPlays()[6]);
    EXPECT_EQ(rowOf(sum.newest[1]), allPlays()[5]);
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
    };
    for (const Case& c : cases) {
        const auto [artist, title] = SplitSong(c.song);
        EXPECT_EQ(artist, c.artist) << c.song;
        EXPECT_EQ(title, c.title) << c.song;
    }
}

}  // namespace
}  // namespace sonarik::analytics
