// The week heat map weighs every sample by the time it stands for, places
// that time by local hour and weekday across a change of the clocks, counts a
// gap as no listening and adds the streams up.
#include "analytics/heat_map.h"

#include <gtest/gtest.h>

#include "base/instant.h"
#include "web/tz.h"

namespace sonarik::analytics {
namespace {

// The parse result is dereferenced at once, so text has to be a valid RFC 3339 time.
int64_t utc(const char* text) { return ParseRFC3339(text)->UnixSeconds(); }

TEST(WeekHeatMap, AveragesListenersOverTheTimeOfEachCell) {
    // Spans are given in UTC but cells are local: in December Berlin is an hour ahead, so 09:00Z
    // falls in hour 10.
    testing::ScopedTZ tz("Europe/Berlin");
    struct Span {
        const char* from;
        const char* to;
        int64_t listeners;
    };
    // Days count from Monday as 0, so 2026-12-14 is day 0 and a Sunday is day 6.
    struct Cell {
        size_t day, hour;
        double average;
    };
    struct Case {
        const char* name;
        std::vector<Span> spans;
        std::vector<Cell> cells;  // every other cell stays 0
    };
    // In the gap case, 4 listeners for 1800 s and 8 for 900 s make 14400 listener seconds; over
    // the full 3600 s that is 4, as the silent quarter hour stays in the divisor. Time outside the
    // first and last span does not: ten minutes at 6 still average 6. On 2026-03-29 local time
    // jumps from 02:00 to 03:00, so hour 2 stays 0.
    const Case cases[] = {
        {"each sample for its time",
         {{"2026-12-14T09:00:00Z", "2026-12-14T09:30:00Z", 4}, {"2026-12-14T09:30:00Z", "2026-12-14T10:00:00Z", 6}},
         {{0, 10, 5}}},
        {"a gap is no listening",
         {{"2026-12-14T09:00:00Z", "2026-12-14T09:30:00Z", 4}, {"2026-12-14T09:45:00Z", "2026-12-14T10:00:00Z", 8}},
         {{0, 10, 4}}},
        {"streams add up",
         {{"2026-12-14T09:00:00Z", "2026-12-14T10:00:00Z", 3}, {"2026-12-14T09:00:00Z", "2026-12-14T10:00:00Z", 2}},
         {{0, 10, 5}}},
        {"a span across two hours", {{"2026-12-14T09:50:00Z", "2026-12-14T10:10:00Z", 6}}, {{0, 10, 6}, {0, 11, 6}}},
        {"the hour after the clocks went forward",
         {{"2026-03-29T00:30:00Z", "2026-03-29T01:00:00Z", 7}, {"2026-03-29T01:00:00Z", "2026-03-29T01:30:00Z", 9}},
         {{6, 1, 7}, {6, 3, 9}}},
        {"Sunday night into Monday",
         {{"2026-12-20T22:59:00Z", "2026-12-20T23:01:00Z", 12}},
         {{6, 23, 12}, {0, 0, 12}}},
    };
    for (const Case& c : cases) {
        WeekHeat heat;
        for (const Span& s : c.spans) heat.Add(utc(s.from), utc(s.to), s.listeners);
        const HeatMap map = heat.Finish();
        double want = 0, got = 0, highest = 0;
        for (const Cell& cell : c.cells) {
            EXPECT_DOUBLE_EQ(map.average[cell.day][cell.hour], cell.average)
                << c.name << ": day " << cell.day << " hour " << cell.hour;
            want += cell.average;
            highest = std::max(highest, cell.average);
        }
        // The listed cells are checked above, so a larger sum betrays a value in an unlisted one.
        for (const auto& day : map.average)
            for (double v : day) got += v;
        EXPECT_DOUBLE_EQ(got, want) << c.name << ": nothing landed elsewhere";
        // The highest is a cell's average, not a span's count: 4 in the gap case, although one
        // span has 8.
        EXPECT_DOUBLE_EQ(map.highest, highest) << c.name;
    }
}

// With no time to divide by, each cell must be 0; a NaN would fail the comparison.
TEST(WeekHeatMap, NoSpansGiveAnEmptyMap) {
    const HeatMap map = WeekHeat().Finish();
    EXPECT_EQ(map.highest, 0);
    for (const auto& day : map.average)
        for (double v : day) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace sonarik::analytics
