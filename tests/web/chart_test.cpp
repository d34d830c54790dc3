// renderChart number for number: the frame, grid, paths and time labels.
#include "web/chart.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

Sample at(int64_t unixSec, int64_t listeners, int32_t offset = 0) {
    Sample s;
    s.StreamID = "ALL";
    s.Time = Instant::FromUnix(unixSec, 0, offset);
    s.Listeners = listeners;
    return s;
}

constexpr int64_t kMay1At8 = 1714550400;  // 2024-05-01T08:00:00Z

TEST(RenderChart, ThreeSamplesNumberForNumber) {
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

TEST(RenderChart, EmptyListShowsFrameAndHint) {
    EXPECT_EQ(renderChart({}, 900, 240).text,
              R"~(<svg class="chart" width="100%" height="240" xmlns="http://www.w3.org/2000/svg">)~"
              R"~(<svg width="100%" height="240" viewBox="0 0 900 240" preserveAspectRatio="none">)~"
              R"~(<rect x="40" y="12" width="848" height="204" fill="var(--panel)" stroke="var(--border)"/></svg>)~"
              R"~(<text x="50%" y="120" fill="var(--muted)" font-size="13" text-anchor="middle">no data in range</text></svg>)~");
}

TEST(RenderChart, SingleSampleOfZeroListeners) {
    std::string svg = renderChart({at(kMay1At8, 0, 7200)}, 900, 240).text;
    // Scale top 1: grid labels 0, 0 and 1.
    EXPECT_NE(svg.find(R"~(y="213.0" fill="var(--muted)" font-size="12">0</text><text x="4.44%" dx="4" y="213.0")~"),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find(R"~(y="26.0" fill="var(--muted)" font-size="12">1</text>)~"), std::string::npos);
    EXPECT_NE(svg.find(R"~(d="M40.0 216.0 L40.0 216.0 L40.0 216.0 Z")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(d="M40.0 216.0")~"), std::string::npos);
    // Both labels in the samples' own zone.
    EXPECT_NE(svg.find(">05-01 10:00</text><text x=\"98.67%\""), std::string::npos) << svg;
    EXPECT_NE(svg.find(">05-01 10:00</text></svg>"), std::string::npos) << svg;
}

TEST(RenderChart, OtherSizesMoveFrameAndBaseline) {
    std::string svg = renderChart({at(kMay1At8, 2), at(kMay1At8 + 10, 4)}, 400, 100).text;
    EXPECT_NE(svg.find(R"~(<rect x="40" y="12" width="348" height="64")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(d="M40.0 76.0 L40.0 44.0 L388.0 12.0 L388.0 76.0 Z")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(height="100" viewBox="0 0 400 100")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(<text x="10.00%" y="94")~"), std::string::npos) << svg;
    EXPECT_NE(svg.find(R"~(<text x="97.00%" y="94")~"), std::string::npos) << svg;
}

}  // namespace
}  // namespace sonarik::web
