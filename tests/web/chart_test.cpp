// renderChart number for number: the frame, grid, paths and time labels.
#include "web/chart.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "web/tz.h"

namespace sonarik::web {
namespace {

using analytics::ChartPoint;
using sonarik::testing::ScopedTZ;

// Leaves the third member of ChartPoint at its default, so these points never begin a gap. A test
// that needs a break in the line writes the braces out itself with true as the third value.
ChartPoint at(int64_t unixSec, int64_t listeners) { return {unixSec, listeners}; }

// The time labels are local time: UTC unless a test says otherwise.
class RenderChart : public ::testing::Test {
    // Built before each test body runs and destroyed after it, so a second ScopedTZ inside a test
    // is nested in this one and ends first.
    ScopedTZ tz_{"UTC"};
};

constexpr int64_t kMay1At8 = 1714550400;  // 2024-05-01T08:00:00Z

// The plot runs from x 40 to 888 and from y 216 up to 12, so 3 of a top of 7 lies at 216 - 3/7 *
// 204 = 128.6. The middle grid label is the top halved in whole numbers, 7 / 2 = 3. The labels' x
// are shares of the width: 40/900 is 4.44% and 888/900 is 98.67%.
TEST_F(RenderChart, ThreeSamplesNumberForNumber) {
    // The plot stretches with the page; the labels, outside it, keep 12 px.
    std::string want =
        R"~(<svg class="chart" width="100%" height="240" xmlns="http://www.w3.org/2000/svg">)~"
        R"~(<svg width="100%" height="240" viewBox="0 0 900 240" preserveAspectRatio="none">)~"
        R"~(<rect x="40" y="12" width="848" height="204" fill="var(--panel)" stroke="var(--border)"/>)~"
        R"~(<line x1="40" y1="216.0" x2="888" y2="216.0" stroke="var(--border)" stroke-dasharray="2,3"/>)~"
        R"~(<line x1="40" y1="128.6" x2="888" y2="128.6" stroke="var(--border)" stroke-dasharray="2,3"/>)~"
        R"~(<line x1="40" y1="12.0" x2="888" y2="12.0" stroke="var(--border)" stroke-dasharray="2,3"/>)~"
        R"~(<path d="M40.0 216.0 L40.0 216.0 L464.0 12.0 L888.0 128.6 L888.0 216.0 Z" fill="var(--accent-fade)" stroke="none"/>)~"
        R"~(<path d="M40.0 216.0 L464.0 12.0 L888.0 128.6" fill="none" stroke="var(--accent)" stroke-width="1.5" )~"
        R"~(vector-effect="non-scaling-stroke"/></svg>)~"
        R"~(<text x="4.44%" dx="4" y="213.0" fill="var(--muted)" font-size="12">0</text>)~"
        R"~(<text x="4.44%" dx="4" y="125.6" fill="var(--muted)" font-size="12">3</text>)~"
        R"~(<text x="4.44%" dx="4" y="26.0" fill="var(--muted)" font-size="12">7</text>)~"
        R"~(<text x="4.44%" y="234" fill="var(--muted)" font-size="12" text-anchor="start">05-01 08:00</text>)~"
        R"~(<text x="98.67%" y="234" fill="var(--muted)" font-size="12" text-anchor="end">05-01 08:02</text>)~"
        R"~(</svg>)~";
    EXPECT_EQ(renderChart({at(kMay1At8, 0), at(kMay1At8 + 60, 7), at(kMay1At8 + 120, 3)}, 900, 240).text, want);
}

// Without samples there is neither a scale nor a time range to derive, so grid, paths and labels
// are left out and the hint stands at half the height, 240 / 2 = 120.
TEST_F(RenderChart, EmptyListShowsFrameAndHint) {
    EXPECT_EQ(renderChart({}, 900, 240).text,
              R"~(<svg class="chart" width="100%" height="240" xmlns="http://www.w3.org/2000/svg">)~"
              R"~(<svg width="100%" height="240" viewBox="0 0 900 240" preserveAspectRatio="none">)~"
              R"~(<rect x="40" y="12" width="848" height="204" fill="var(--panel)" stroke="var(--border)"/></svg>)~"
              R"~(<text x="50%" y="120" fill="var(--muted)" font-size="13" text-anchor="middle">no data in range</text></svg>)~");
}

// Two divisions by zero are at stake here: the highest value is 0 and the time span is 0 seconds.
// The scale top becomes 1, which puts the middle label 1 / 2 = 0 on the baseline with the lowest
// one, and the only sample is placed at the left edge, x 40.
TEST_F(RenderChart, SingleSampleOfZeroListeners) {
    ScopedTZ berlin("Europe/Berlin");
    std::string svg = renderChart({at(kMay1At8, 0)}, 900, 240).text;
    // Scale top 1: grid labels 0, 0 and 1.
    EXPECT_NE(svg.find(R"~(y="213.0" fill="var(--muted)" font-size="12">0</text><text x="4.44%" dx="4" y="213.0")~"),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find(R"~(y="26.0" fill="var(--muted)" font-size="12">1</text>)~"), std::string::npos);
    // The area's path is baseline, sample, baseline. With one sample of zero all three are the
    // same point.
    EXPECT_NE(svg.find(R"~(d="M40.0 216.0 L40.0 216.0 L40.0 216.0 Z")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(d="M40.0 216.0")~"), std::string::npos);
    // Both labels in local time.
    EXPECT_NE(svg.find(">05-01 10:00</text><text x=\"98.67%\""), std::string::npos) << svg;
    EXPECT_NE(svg.find(">05-01 10:00</text></svg>"), std::string::npos) << svg;
}

// Margins are fixed and do not scale: 40 left, 12 right, 12 above and 24 below. At 400 by 100 that
// leaves a plot of 348 by 64, where 2 of a top of 4 lies at 76 - 32 = 44. The time labels sit 6
// above the lower edge, at 94.
TEST_F(RenderChart, OtherSizesMoveFrameAndBaseline) {
    std::string svg = renderChart({at(kMay1At8, 2), at(kMay1At8 + 10, 4)}, 400, 100).text;
    EXPECT_NE(svg.find(R"~(<rect x="40" y="12" width="348" height="64")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(d="M40.0 76.0 L40.0 44.0 L388.0 12.0 L388.0 76.0 Z")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(height="100" viewBox="0 0 400 100")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(<text x="10.00%" y="94")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(<text x="97.00%" y="94")~"), std::string::npos) << svg;
}

// The line path's d attribute.
std::string linePath(const std::string& svg) {
    const std::string mark = R"~(<path d=")~";
    // The first path is the filled area and the second the line. If there is no path at all, npos
    // + 1 wraps to 0, the search runs from the start again and still finds nothing, so the result
    // is empty.
    size_t at = svg.find(mark, svg.find(mark) + 1);
    if (at == std::string::npos) return "";
    at += mark.size();
    return svg.substr(at, svg.find('"', at) - at);
}

TEST_F(RenderChart, UpToTwiceTheWidthEverySampleIsDrawnAsBefore) {
    // 200 samples for a chart 100 wide, drawn before long series were thinned.
    ScopedTZ berlin("Europe/Berlin");
    std::vector<ChartPoint> s;
    // 200 samples are exactly twice the width of 100, the longest series still drawn in full. The
    // values are fixed by i alone, so the stored picture can be compared byte by byte.
    for (int i = 0; i < 200; ++i) s.push_back(at(kMay1At8 + 30 * i, (i * 37) % 23 + (i / 50) * 5));
    auto want = ReadFile(SONARIK_SOURCE_DIR "/tests/web/fixtures/chart_200_samples.svg");
    ASSERT_TRUE(want) << want.error().message();
    EXPECT_EQ(renderChart(s, 100, 60).text, *want);
}

TEST_F(RenderChart, LongSeriesKeepsFirstLowestHighestAndLastOfEachColumn) {
    // A chart 100 wide has a plot of 48 columns; each column gets 25 samples
    // (1000 s apart per column) and the last sample lies on the right edge.
    constexpr int kColumns = 48, kPerColumn = 25;
    // The test thins the series itself: all goes in whole, kept holds what the thinning should
    // leave, and both must give the same picture. Since kept has at most 4 * 48 = 192 points, it
    // stays under the limit of 200 and is drawn untouched.
    std::vector<ChartPoint> all, kept;
    uint32_t noise = 12345;
    for (int c = 0; c < kColumns; ++c) {
        std::vector<ChartPoint> column;
        for (int k = 0; k < kPerColumn; ++k) {
            // A small generator with a fixed start, so each run sees the same series. Unsigned
            // overflow wraps by definition, and the upper bits give values from 20 to 69, which
            // leaves 500 and 0 as the sole extremes.
            noise = noise * 1103515245 + 12345;
            column.push_back(at(kMay1At8 + c * 1000 + k * 30, 20 + (noise >> 16) % 50));
        }
        if (c == 10) column[12].listeners = 500;  // a spike inside a column
        if (c == 20) column[3].listeners = 0;     // a dip
        // This sample lies at 48000 s, which is the right edge itself and would open a 49th
        // column. It counts for the last column and becomes its last sample.
        if (c == kColumns - 1) column.push_back(at(kMay1At8 + kColumns * 1000, 33));
        // Both searches return the earliest of equal values. The picture depends on that choice,
        // because another sample of the same height has a different x.
        auto low = std::min_element(column.begin(), column.end(),
                                    [](const ChartPoint& a, const ChartPoint& b) { return a.listeners < b.listeners; });
        auto high = std::max_element(column.begin(), column.end(),
                                     [](const ChartPoint& a, const ChartPoint& b) { return a.listeners < b.listeners; });
        std::vector<size_t> picks = {0, static_cast<size_t>(low - column.begin()),
                                     static_cast<size_t>(high - column.begin()), column.size() - 1};
        // Back into time order, and each sample once: the first of a column may also be its lowest
        // or highest, and a repeated point would make the two paths differ.
        std::sort(picks.begin(), picks.end());
        picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
        for (size_t i : picks) kept.push_back(column[i]);
        all.insert(all.end(), column.begin(), column.end());
    }
    ASSERT_LE(kept.size(), 200u);  // drawn in full by itself

    const std::string thinned = renderChart(all, 100, 60).text;
    EXPECT_EQ(thinned, renderChart(kept, 100, 60).text);
    const std::string line = linePath(thinned);
    // The path opens with one M and has an L for each further point, so the points are the L's
    // plus one.
    const auto points = std::count(line.begin(), line.end(), 'L') + 1;
    EXPECT_LE(points, 4 * kColumns) << line;
    EXPECT_GE(points, 2 * kColumns) << line;
    EXPECT_NE(thinned.find(">500</text>"), std::string::npos) << "scale top is the spike";
    EXPECT_NE(line.find(" 12.0"), std::string::npos) << "the spike is drawn: " << line;
    // The baseline of a chart 60 high is 60 - 24 = 36, where zero listeners lie. The space before
    // the number makes it match a y and not an x.
    EXPECT_NE(line.find(" 36.0"), std::string::npos) << "the dip is drawn: " << line;
}

TEST_F(RenderChart, TimeLabelsShowTheYearBeyondAYearOfSamples) {
    struct Case {
        int64_t spanSec;
        const char *first, *last;
    };
    // The limit is 365 days, that length still included: one second more switches both labels to
    // dates. In the first case both labels read the same, so the last one is told apart by the
    // closing svg tag behind it.
    const Case cases[] = {
        {365 * 86400, ">05-01 08:00</text>", ">05-01 08:00</text></svg>"},
        {365 * 86400 + 1, ">2024-05-01</text>", ">2025-05-01</text></svg>"},
        {3 * 365 * 86400, ">2024-05-01</text>", ">2027-05-01</text></svg>"},
    };
    for (const Case& c : cases) {
        std::vector<ChartPoint> s = {at(kMay1At8, 1), at(kMay1At8 + c.spanSec / 2, 3), at(kMay1At8 + c.spanSec, 2)};
        const std::string svg = renderChart(s, 900, 240).text;
        EXPECT_NE(svg.find(c.first), std::string::npos) << c.spanSec << ": " << svg;
        EXPECT_NE(svg.find(c.last), std::string::npos) << c.spanSec << ": " << svg;
    }
}

// A stretch without polls is no listening: the line breaks there and the
// area goes down to the baseline across it, thinned or not.
TEST_F(RenderChart, NoLineAcrossAGap) {
    // The flag on the third sample says that the gap lies before it. Over 600 s the second sample
    // is at 40 + 60/600 * 848 = 124.8, and the third is reached by a move instead of a line.
    std::vector<ChartPoint> s = {at(kMay1At8, 2), at(kMay1At8 + 60, 2), {kMay1At8 + 600, 2, true}};
    const std::string svg = renderChart(s, 900, 240).text;
    EXPECT_NE(svg.find(R"~(<path d="M40.0 12.0 L124.8 12.0 M888.0 12.0")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(<path d="M40.0 216.0 L40.0 12.0 L124.8 12.0 L124.8 216.0 L888.0 216.0 L888.0 12.0 )~"
                       R"~(L888.0 216.0 Z")~"),
              std::string::npos)
        << svg;

    // A long series: the gap falls between two drawn points of different columns.
    std::vector<ChartPoint> many;
    // 4000 samples exceed twice the width of 900, so this series is thinned. Sample 2000 comes
    // 3630 s after the one before it, while a column covers about 146 s, and its flag has to
    // survive the thinning.
    for (int64_t i = 0; i < 4000; ++i) many.push_back({kMay1At8 + 30 * i + (i >= 2000 ? 3600 : 0), 5, i == 2000});
    const std::string thinned = renderChart(many, 900, 240).text;
    const size_t path = thinned.find(R"~(<path d="M40.0 12.0)~");
    ASSERT_NE(path, std::string::npos);
    // Nine characters is the length of the path tag up to the value of d. The M that opens the
    // path has no space before it, so the search below counts breaks only.
    const std::string d = thinned.substr(path + 9, thinned.find('"', path + 9) - path - 9);
    EXPECT_NE(d.find(" M"), std::string::npos) << "the line breaks";
    EXPECT_EQ(d.find(" M"), d.rfind(" M")) << "once";
}

}  // namespace
}  // namespace sonarik::web
