// renderChart: the SVG of the statistics page. The frame sits 40 units from
// the left (room for the grid labels), 12 from the top and right and 24 from
// the bottom (room for the time labels); the first sample lies on the frame's
// left edge and the last on its right edge.
#include "web/chart.h"

#include <algorithm>

#include <fmt/format.h>

namespace sonarik::web {

namespace {

std::string monthDayTime(const Instant& t) {
    CivilTime c = t.Civil();
    return fmt::format("{:02}-{:02} {:02}:{:02}", c.month, c.day, c.hour, c.minute);
}

}  // namespace

Html renderChart(const std::vector<Sample>& s, int w, int h) {
    std::string out = fmt::format(
        R"~(<svg viewBox="0 0 {} {}" class="chart" preserveAspectRatio="none" xmlns="http://www.w3.org/2000/svg">)~",
        w, h);
    out += fmt::format(
        R"~(<rect x="40" y="12" width="{}" height="{}" fill="var(--panel)" stroke="var(--border)"/>)~", w - 52,
        h - 36);
    if (s.empty()) {
        out += fmt::format(
            R"~(<text x="{}" y="{}" fill="var(--muted)" font-size="13">no data in range</text></svg>)~", w / 2 - 40,
            h / 2);
        return Html{std::move(out)};
    }

    int64_t max = 1;
    for (const Sample& p : s) max = std::max(max, p.Listeners);
    const double plotW = w - 52, plotH = h - 36;
    for (double frac : {0.0, 0.5, 1.0}) {
        const auto v = static_cast<int64_t>(frac * static_cast<double>(max));
        const double y = 12 + (1 - static_cast<double>(v) / static_cast<double>(max)) * plotH;
        out += fmt::format(
            R"~(<line x1="40" y1="{:.1f}" x2="{}" y2="{:.1f}" stroke="var(--border)" stroke-dasharray="2,3"/>)~", y,
            w - 12, y);
        out += fmt::format(
            R"~(<text x="36" y="{:.1f}" fill="var(--muted)" font-size="11" text-anchor="end">{}</text>)~", y + 3, v);
    }

    const int64_t t0 = s.front().Time.UnixSeconds();
    int64_t t1 = s.back().Time.UnixSeconds();
    if (t1 == t0) t1 = t0 + 1;
    const double span = static_cast<double>(t1 - t0);
    const double b = h - 24;
    std::string line, area;
    line.reserve(s.size() * 16);
    area.reserve(s.size() * 16 + 32);
    double lastX = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double x = 40 + static_cast<double>(s[i].Time.UnixSeconds() - t0) / span * plotW;
        const double y = 12 + (1 - static_cast<double>(s[i].Listeners) / static_cast<double>(max)) * plotH;
        if (i == 0) {
            fmt::format_to(std::back_inserter(line), "M{:.1f} {:.1f}", x, y);
            fmt::format_to(std::back_inserter(area), "M{:.1f} {:.1f} L{:.1f} {:.1f}", x, b, x, y);
        } else {
            fmt::format_to(std::back_inserter(line), " L{:.1f} {:.1f}", x, y);
            fmt::format_to(std::back_inserter(area), " L{:.1f} {:.1f}", x, y);
        }
        lastX = x;
    }
    fmt::format_to(std::back_inserter(area), " L{:.1f} {:.1f} Z", lastX, b);

    out += R"~(<path d=")~" + area + R"~(" fill="var(--accent-fade)" stroke="none"/>)~";
    out += R"~(<path d=")~" + line + R"~(" fill="none" stroke="var(--accent)" stroke-width="1.5"/>)~";
    out += fmt::format(
        R"~(<text x="40" y="{}" fill="var(--muted)" font-size="11" text-anchor="start">{}</text>)~", h - 6,
        monthDayTime(s.front().Time));
    out += fmt::format(
        R"~(<text x="{}" y="{}" fill="var(--muted)" font-size="11" text-anchor="end">{}</text>)~", w - 12, h - 6,
        monthDayTime(s.back().Time));
    out += "</svg>";
    return Html{std::move(out)};
}

}  // namespace sonarik::web
