// renderChart: the SVG of the statistics page. The plot (frame, grid, area
// and line) is an inner SVG stretched to the page's width; the frame sits 40
// units from the left, 12 from the top and right and 24 from the bottom (room
// for the time labels); the first sample lies on the frame's left edge and the
// last on its right edge. The labels live in the outer SVG, which is not
// scaled, so they keep their size in pixels on a phone as on a desktop: the
// grid labels sit inside the frame above their lines, the time labels below it.
// A series longer than twice the chart's width is thinned per pixel column.
// Where the series has a gap (no poll stood for that time) the line breaks.
#include "web/chart.h"

#include <algorithm>

#include <fmt/format.h>

namespace sonarik::web {

using analytics::ChartPoint;

namespace {

constexpr int kLabelPx = 12;

// A horizontal position of the plot as a share of the chart's width.
std::string share(double x, int w) { return fmt::format("{:.2f}%", x * 100 / w); }

constexpr int64_t kYearSec = 365 * 86400;

// Local MM-DD HH:MM, or YYYY-MM-DD when the chart spans more than a year (a day and
// month alone would then be ambiguous, and the time of day says little).
std::string timeLabel(int64_t unixSec, bool withYear) {
    CivilTime c = Instant::LocalFromUnix(unixSec).Civil();
    if (withYear) return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
    return fmt::format("{:02}-{:02} {:02}:{:02}", c.month, c.day, c.hour, c.minute);
}

// Appends the indices of the first, lowest, highest and last of the samples
// [first, end) in time order, each once (the first of equal extremes).
void keepExtremes(const std::vector<ChartPoint>& s, size_t first, size_t end, std::vector<size_t>& out) {
    size_t low = first, high = first;
    for (size_t i = first + 1; i < end; ++i) {
        if (s[i].listeners < s[low].listeners) low = i;
        if (s[i].listeners > s[high].listeners) high = i;
    }
    size_t kept[] = {first, std::min(low, high), std::max(low, high), end - 1};
    for (size_t k = 0; k < 4; ++k)
        if (k == 0 || kept[k] != kept[k - 1]) out.push_back(kept[k]);
}

// The samples the chart draws, as indices ascending. Up to twice the chart's
// width every sample is drawn. A longer series keeps per pixel column of the
// plot only its first, lowest, highest and last sample: the line still
// reaches every extreme the column shows and joins its neighbours where it
// did, so the picture stays the same with at most four points per column
// (a year of 30-second samples is a million points, for 848 columns).
std::vector<size_t> drawnPoints(const std::vector<ChartPoint>& s, int w, int64_t t0, double span) {
    std::vector<size_t> out;
    if (s.size() <= 2 * static_cast<size_t>(std::max(w, 0))) {
        out.resize(s.size());
        for (size_t i = 0; i < s.size(); ++i) out[i] = i;
        return out;
    }
    const int64_t columns = std::max(w - 52, 1);
    auto columnOf = [&](const ChartPoint& p) {
        const auto c = static_cast<int64_t>(static_cast<double>(p.unixSec - t0) / span *
                                            static_cast<double>(columns));
        return std::clamp<int64_t>(c, 0, columns - 1);
    };
    out.reserve(static_cast<size_t>(columns) * 4);
    size_t first = 0;
    int64_t column = columnOf(s[0]);
    for (size_t i = 1; i <= s.size(); ++i) {
        const int64_t next = i < s.size() ? columnOf(s[i]) : -1;
        if (next == column) continue;
        keepExtremes(s, first, i, out);
        first = i;
        column = next;
    }
    return out;
}

}  // namespace

Html renderChart(const std::vector<ChartPoint>& s, int w, int h) {
    std::string out = fmt::format(
        R"~(<svg class="chart" width="100%" height="{}" xmlns="http://www.w3.org/2000/svg">)~"
        R"~(<svg width="100%" height="{}" viewBox="0 0 {} {}" preserveAspectRatio="none">)~",
        h, h, w, h);
    out += fmt::format(
        R"~(<rect x="40" y="12" width="{}" height="{}" fill="var(--panel)" stroke="var(--border)"/>)~", w - 52,
        h - 36);
    if (s.empty()) {
        out += fmt::format(
            R"~(</svg><text x="50%" y="{}" fill="var(--muted)" font-size="13" text-anchor="middle">no data in range</text></svg>)~",
            h / 2);
        return Html{std::move(out)};
    }

    int64_t max = 1;
    for (const ChartPoint& p : s) max = std::max(max, p.listeners);
    const double plotW = w - 52, plotH = h - 36;
    std::string labels;
    for (double frac : {0.0, 0.5, 1.0}) {
        const auto v = static_cast<int64_t>(frac * static_cast<double>(max));
        const double y = 12 + (1 - static_cast<double>(v) / static_cast<double>(max)) * plotH;
        out += fmt::format(
            R"~(<line x1="40" y1="{:.1f}" x2="{}" y2="{:.1f}" stroke="var(--border)" stroke-dasharray="2,3"/>)~", y,
            w - 12, y);
        // Above its line, or below the top line, inside the frame.
        const double labelY = frac == 1.0 ? y + kLabelPx + 2 : y - 3;
        fmt::format_to(std::back_inserter(labels),
                       R"~(<text x="{}" dx="4" y="{:.1f}" fill="var(--muted)" font-size="{}">{}</text>)~",
                       share(40, w), labelY, kLabelPx, v);
    }

    const int64_t t0 = s.front().unixSec;
    int64_t t1 = s.back().unixSec;
    const bool withYear = t1 - t0 > kYearSec;
    if (t1 == t0) t1 = t0 + 1;
    const double span = static_cast<double>(t1 - t0);
    const double b = h - 24;
    const std::vector<size_t> drawn = drawnPoints(s, w, t0, span);
    std::string line, area;
    line.reserve(drawn.size() * 16);
    area.reserve(drawn.size() * 16 + 32);
    double lastX = 0;
    size_t previous = 0;
    for (size_t i : drawn) {
        const double x = 40 + static_cast<double>(s[i].unixSec - t0) / span * plotW;
        const double y = 12 + (1 - static_cast<double>(s[i].listeners) / static_cast<double>(max)) * plotH;
        // A gap among the points since the last one drawn: the line breaks
        // and the area goes down to the baseline across it.
        bool gap = false;
        for (size_t k = previous + 1; k <= i && i > 0; ++k) gap = gap || s[k].afterGap;
        previous = i;
        if (i == 0) {
            fmt::format_to(std::back_inserter(line), "M{:.1f} {:.1f}", x, y);
            fmt::format_to(std::back_inserter(area), "M{:.1f} {:.1f} L{:.1f} {:.1f}", x, b, x, y);
        } else if (gap) {
            fmt::format_to(std::back_inserter(line), " M{:.1f} {:.1f}", x, y);
            fmt::format_to(std::back_inserter(area), " L{:.1f} {:.1f} L{:.1f} {:.1f} L{:.1f} {:.1f}", lastX, b, x, b, x,
                           y);
        } else {
            fmt::format_to(std::back_inserter(line), " L{:.1f} {:.1f}", x, y);
            fmt::format_to(std::back_inserter(area), " L{:.1f} {:.1f}", x, y);
        }
        lastX = x;
    }
    fmt::format_to(std::back_inserter(area), " L{:.1f} {:.1f} Z", lastX, b);

    out += R"~(<path d=")~" + area + R"~(" fill="var(--accent-fade)" stroke="none"/>)~";
    out += R"~(<path d=")~" + line +
           R"~(" fill="none" stroke="var(--accent)" stroke-width="1.5" vector-effect="non-scaling-stroke"/>)~";
    out += "</svg>" + labels;
    out += fmt::format(
        R"~(<text x="{}" y="{}" fill="var(--muted)" font-size="{}" text-anchor="start">{}</text>)~", share(40, w),
        h - 6, kLabelPx, timeLabel(s.front().unixSec, withYear));
    out += fmt::format(
        R"~(<text x="{}" y="{}" fill="var(--muted)" font-size="{}" text-anchor="end">{}</text>)~", share(w - 12, w),
        h - 6, kLabelPx, timeLabel(s.back().unixSec, withYear));
    out += "</svg>";
    return Html{std::move(out)};
}

}  // namespace sonarik::web
