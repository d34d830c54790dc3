// The week heat map places every poll by local hour and weekday, across a
// change of the clocks, and averages the polls that share a cell.
#include "analytics/heat_map.h"

#include <gtest/gtest.h>

#include "base/instant.h"
#include "web/tz.h"

namespace sonarik::analytics {
namespace {

int64_t utc(const char* text) { return ParseRFC3339(text)->UnixSeconds(); }

TEST(WeekHeatMap, PlacesPollsByLocalHourAndWeekday) {
    testing::ScopedTZ tz("Europe/Berlin");
    const HeatMap map = WeekHeatMap({
        {utc("2026-03-29T00:30:00Z"), 7},   // Sunday 01:30 CET
        {utc("2026-03-29T01:30:00Z"), 9},   // Sunday 03:30 CEST, the hour after the clocks went forward
        {utc("2026-12-14T09:00:00Z"), 4},   // Monday 10:00
        {utc("2026-12-14T09:59:30Z"), 6},   // Monday 10:59:30, same cell
        {utc("2026-12-20T22:59:59Z"), 12},  // Sunday 23:59:59
        {utc("2026-12-20T23:00:00Z"), 1},   // Monday 00:00 a week later
    });
    struct Cell {
        size_t day, hour;
        double average;
    };
    const Cell expected[] = {{6, 1, 7}, {6, 3, 9}, {0, 10, 5}, {6, 23, 12}, {0, 0, 1}};
    double total = 0;
    for (const Cell& c : expected) {
        EXPECT_DOUBLE_EQ(map.average[c.day][c.hour], c.average) << "day " << c.day << " hour " << c.hour;
        total += c.average;
    }
    double all = 0;
    for (const auto& day : map.average)
        for (double v : day) all += v;
    EXPECT_DOUBLE_EQ(all, total);  // nothing landed elsewhere
    EXPECT_DOUBLE_EQ(map.highest, 12);
}

TEST(WeekHeatMap, EmptySeriesGivesEmptyMap) {
    const HeatMap map = WeekHeatMap({});
    EXPECT_EQ(map.highest, 0);
    for (const auto& day : map.average)
        for (double v : day) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace sonarik::analytics
