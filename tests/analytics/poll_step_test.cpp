// The step a history was recorded with, whatever today's setting: a day's
// step from its own samples, and per rule a small history that breaks it
// (the poll interval changed inside the history, two polls in one step, a
// gap longer than twice the step) with what the chart's series, the peak, the
// heat map and the plays' listening seconds make of it, from the index and
// from the JSON of a day that is today.
#include "analytics/poll_step.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analytics/audience.h"
#include "analytics/chart_series.h"
#include "analytics/heat_map.h"
#include "analytics/index_builder.h"
#include "analytics/plays.h"
#include "base/files.h"
#include "model/json.h"
#include "support/temp_dir.h"
#include "web/tz.h"

namespace sonarik::analytics {
namespace {

// A local time of 2024-05-01 (day 1) or the day after.
Instant at(int day, int hour, int minute, int second = 0) {
    return Instant::FromLocalCivil({2024, 5, day, hour, minute, second});
}

struct Poll {
    const char* stream;
    Instant time;
    int64_t listeners;
};

SampleColumns columnsOf(const std::vector<Poll>& polls) {
    SampleColumns cols;
    TextsBuilder texts(cols.texts);
    for (const Poll& p : polls) {
        Sample s;
        s.StreamID = p.stream;
        s.Time = p.time;
        s.Online = true;
        cols.Append(s, texts);
    }
    return cols;
}

TEST(DayStep, TheMedianGapBetweenAStreamsSamples) {
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        int64_t step;
    };
    const Case cases[] = {
        {"every 30 s", {{"a", at(1, 10, 0), 0}, {"a", at(1, 10, 0, 30), 0}, {"a", at(1, 10, 1), 0}}, 30},
        {"gaps within a stream only, in time order whatever the file's",
         {{"a", at(1, 10, 1), 0}, {"b", at(1, 10, 0, 10), 0}, {"a", at(1, 10, 0), 0}, {"b", at(1, 10, 1, 10), 0}},
         60},
        {"the interval changed: the step most polls had",
         {{"a", at(1, 10, 0), 0}, {"a", at(1, 10, 0, 30), 0}, {"a", at(1, 10, 1), 0}, {"a", at(1, 10, 2), 0}}, 30},
        {"an even count: the lower median",
         {{"a", at(1, 10, 0), 0}, {"a", at(1, 10, 0, 30), 0}, {"a", at(1, 10, 1, 30), 0}}, 30},
        {"a long gap does not move it",
         {{"a", at(1, 10, 0), 0}, {"a", at(1, 10, 1), 0}, {"a", at(1, 10, 2), 0}, {"a", at(1, 12, 0), 0}}, 60},
        {"two polls in one second are no gap", {{"a", at(1, 10, 0), 0}, {"a", at(1, 10, 0), 0}}, 0},
        {"one poll per stream gives none", {{"a", at(1, 10, 0), 0}, {"b", at(1, 10, 1), 0}}, 0},
        {"no polls", {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DayStep(columnsOf(c.polls)), c.step) << c.name;
}

TEST(CoveredSec, TheTimeToTheNextSampleAtMostTwiceTheStep) {
    EXPECT_EQ(CoveredSec(30, 30), 30);
    EXPECT_EQ(CoveredSec(45, 30), 45);
    EXPECT_EQ(CoveredSec(60, 30), 60);
    EXPECT_EQ(CoveredSec(600, 30), 60);
    EXPECT_EQ(CoveredSec(0, 30), 0);
    EXPECT_EQ(CoveredSec(-5, 30), 0);
    EXPECT_EQ(StepOr(0, 45), 45);
    EXPECT_EQ(StepOr(30, 45), 30);
    EXPECT_EQ(StepOr(0, 0), 1);
}

// A poll that plays song (empty: nothing known).
struct Line {
    const char* stream;
    Instant time;
    int64_t listeners;
    const char* song;
};

struct Figures {
    std::string series;  // "HH:MM:SS n", a "|" before a point after a gap
    int64_t peak = 0;
    std::string peakAt;
    double heatTotal = 0;          // the heat map's cells added up
    std::vector<int64_t> plays;  // each play's listener seconds, in order
};

class PollStepRules : public ::testing::Test {
protected:
    Figures figures(const std::vector<Line>& lines, const Selection& sel, const Instant& now) {
        sonarik::testing::TempDir dir;
        auto store = std::move(*Store::Open(dir.path()));
        for (const Line& l : lines) {
            Sample s;
            s.StreamID = l.stream;
            s.Time = l.time;
            s.Online = true;
            s.Listeners = l.listeners;
            s.Song = l.song;
            EXPECT_TRUE(AppendFile(JoinPath(JoinPath(dir.path(), kSamplesDir), DateText(l.time.Civil()) + ".ndjson"),
                                   ToJSONLine(s) + "\n"));
        }
        DayIndex index(*store);
        const std::vector<std::string> ids = {"a", "b"};
        Figures out;
        {
            PeriodScan scan(index, sel, now);
            for (const ChartPoint& p : SummedSeries(scan, ids, 45)) {
                const CivilTime c = Instant::LocalFromUnix(p.unixSec).Civil();
                out.series += fmt::format("{}{:02}:{:02}:{:02} {}\n", p.afterGap ? "|" : "", c.hour, c.minute, c.second,
                                          p.listeners);
            }
        }
        {
            PeriodScan scan(index, sel, now);
            const AudienceReport report = Audience(scan, ids, 60, 45);
            out.peak = report.station.peakListeners;
            const CivilTime c = report.station.peakTime.Civil();
            out.peakAt = fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
        }
        {
            PeriodScan scan(index, sel, now);
            const HeatMap map = WeekHeatMap(scan, ids, 45);
            for (const auto& day : map.average)
                for (double v : day) out.heatTotal += v;
        }
        PeriodScan scan(index, sel, now);
        PlaysInOrder(scan, 45, 60, [&](const Play& p) {
            out.plays.push_back(p.listenerSeconds);
            return true;
        });
        return out;
    }

    sonarik::testing::ScopedTZ tz_{"Europe/Berlin"};
};

TEST_F(PollStepRules, OneValuePerStreamPerStepOfTheHistory) {
    struct Case {
        const char* name;
        std::vector<Line> lines;
        Selection sel;
        Figures want;
    };
    const Selection hour{at(1, 10, 0), at(1, 11, 0), ""};
    const Case cases[] = {
        // Today's setting (45 s) counts for nothing: 30 s on the first day,
        // 60 s on the second; the poll at 23:59:30 stands for its 30 s.
        {"the poll interval changed at midnight",
         {{"a", at(1, 23, 59), 10, "A - One"},
          {"a", at(1, 23, 59, 30), 10, "A - One"},
          {"a", at(2, 0, 0), 10, "A - One"},
          {"a", at(2, 0, 1), 10, "A - One"},
          {"a", at(2, 0, 2), 10, "A - One"}},
         {at(1, 23, 0), at(2, 0, 2), ""},
         // 10 listeners all along: 10 in each of the two hours of the week.
         {"23:59:00 10\n23:59:30 10\n00:00:00 10\n00:01:00 10\n00:02:00 10\n", 10, "23:59:00", 20,
          {10 * (30 + 30 + 60 + 60)}}},
        // A restart polls a twice within one step: its last poll counts, once.
        {"two polls of a stream in one step",
         {{"a", at(1, 10, 0), 4, "A - One"},
          {"b", at(1, 10, 0), 3, ""},
          {"a", at(1, 10, 0, 30), 5, "A - One"},
          {"a", at(1, 10, 0, 40), 6, "A - One"},
          {"b", at(1, 10, 0, 30), 3, ""},
          {"a", at(1, 10, 1), 6, "A - One"},
          {"b", at(1, 10, 1), 3, ""},
          {"a", at(1, 10, 1, 30), 6, ""},
          {"b", at(1, 10, 1, 30), 3, ""}},
         hour,
         // The heat map: listener seconds over the 150 s from the first poll
         // to where the last one stands for.
         {"10:00:00 7\n10:00:30 9\n10:01:00 9\n10:01:30 9\n", 9, "10:00:30", (830 + 450) / 150.0,
          {4 * 30 + 5 * 10 + 6 * 20 + 6 * 30}}},
        // Ten minutes without a poll: the poll before stands for twice the
        // step, then nothing; the chart draws no line across.
        {"a gap longer than twice the step",
         {{"a", at(1, 10, 0), 2, "A - One"},
          {"a", at(1, 10, 1), 2, "A - One"},
          {"a", at(1, 10, 2), 2, "A - One"},
          {"a", at(1, 10, 12), 8, "A - One"},
          {"a", at(1, 10, 13), 8, ""}},
         hour,
         {"10:00:00 2\n10:01:00 2\n10:02:00 2\n|10:12:00 8\n10:13:00 8\n", 8, "10:12:00",
          (2 * 60 + 2 * 60 + 2 * 120 + 8 * 60 + 8 * 120) / 900.0,
          {2 * 60 + 2 * 60 + 2 * 120 + 8 * 60}}},
    };
    for (const Case& c : cases) {
        for (const Instant& now : {at(9, 0, 0), c.sel.to.AddSeconds(60)}) {  // from the index; the last day today
            SCOPED_TRACE(std::string(c.name) + (now == at(9, 0, 0) ? ", index" : ", today from its JSON"));
            const Figures got = figures(c.lines, c.sel, now);
            EXPECT_EQ(got.series, c.want.series);
            EXPECT_EQ(got.peak, c.want.peak);
            EXPECT_EQ(got.peakAt, c.want.peakAt);
            EXPECT_EQ(got.plays, c.want.plays);
            EXPECT_DOUBLE_EQ(got.heatTotal, c.want.heatTotal);
        }
    }
}

}  // namespace
}  // namespace sonarik::analytics
