// The reports page over real HTTP on the history worked out by hand
// (analytics/audience_history.h): every figure it shows is the one report.csv
// gives, for the period and for the period before it, with the change between
// them; the station's row comes first.
#include <map>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analytics/audience_history.h"
#include "web/front_fixture.h"
#include "web/funcs.h"
#include "web/tz.h"

namespace sonarik::web {
namespace {

using namespace sonarik::testing;

struct Cell {
    std::string value, note, before, change;
};

// The figure cells of each row of the page's report table.
std::vector<std::vector<Cell>> reportRows(const std::string& html) {
    const size_t from = html.find("<table class=\"hl report\">");
    const size_t to = html.find("</table>", from);
    EXPECT_NE(from, std::string::npos);
    const std::string table = html.substr(from, to - from);
    static const std::regex row(R"(<tr[^>]*><td>[^<]*</td>(.*?)</tr>)");
    static const std::regex cell(
        R"re(<td class="num">([^<]*)(?:<span class="when">([^<]*)</span>)?<span class="chg [a-z]+" title="previous period: ([^"]*)">([^<]*)</span></td>)re");
    std::vector<std::vector<Cell>> rows;
    for (auto r = std::sregex_iterator(table.begin(), table.end(), row); r != std::sregex_iterator(); ++r) {
        const std::string cells = (*r)[1];
        rows.emplace_back();
        for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell); c != std::sregex_iterator(); ++c)
            rows.back().push_back({(*c)[1], (*c)[2], (*c)[3], (*c)[4]});
    }
    return rows;
}

// The rows of a report.csv by stream_id (no field of this history is quoted).
std::map<std::string, std::vector<std::string>> csvRows(const std::string& csv) {
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, ',');) fields.push_back(field);
        if (line.ends_with(',')) fields.emplace_back();
        rows[fields[0]] = fields;
    }
    return rows;
}

// The change the page shows between two whole figures.
std::string change(int64_t before, int64_t now) {
    if (before == 0) return now > 0 ? "new" : "—";
    return fmt::format("{:+.1f}%", 100.0 * static_cast<double>(now - before) / static_cast<double>(before));
}

class ReportsPage : public ::testing::Test {
protected:
    ReportsPage() {
        front_.store().SetClock([] { return audienceNow(); });
        front_.server().SetClock([] { return audienceNow(); });
        writeAudienceHistory(front_.store());
    }

    std::string body(const std::string& path) {
        auto res = front_.get(path);
        EXPECT_TRUE(res && res->status == 200) << path;
        return res ? res->body : "";
    }

    ScopedTZ tz_{"Europe/Berlin"};
    TempDir dir_;
    LiveFront front_{dir_.path()};
};

TEST_F(ReportsPage, ShowsTheFiguresOfReportCsvAndOfThePeriodBefore) {
    struct Case {
        std::string query, previous;  // the period, and the one of the same length before it
        std::vector<std::string> rows;  // stream_id of each row as the page orders them
    };
    const Case cases[] = {
        {"from=2024-03-05&to=2024-03-06T12:00", "from=2024-03-03T12:00&to=2024-03-05T00:00", {"ALL", "s1", "s2"}},
        {"from=2024-03-05&to=2024-03-06T12:00&stream=s2", "from=2024-03-03T12:00&to=2024-03-05T00:00&stream=s2",
         {"ALL", "s2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto page = reportRows(body("/reports?" + c.query));
        const auto now = csvRows(body("/export/report.csv?" + c.query));
        const auto before = csvRows(body("/export/report.csv?" + c.previous));
        ASSERT_EQ(page.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(c.rows[i]);
            const std::vector<Cell>& cells = page[i];
            const std::vector<std::string>& n = now.at(c.rows[i]);
            const std::vector<std::string>& b = before.at(c.rows[i]);
            ASSERT_EQ(cells.size(), 9u);
            // Whole figures: sessions, starts, CUME, TSL, ATSL, average session, peak; the text and the change.
            struct Whole {
                size_t cell, field;
                bool duration;
            };
            for (const Whole& w : {Whole{0, 2, false}, Whole{1, 3, false}, Whole{4, 6, false}, Whole{5, 11, true},
                                   Whole{6, 7, true}, Whole{7, 8, true}, Whole{8, 9, false}}) {
                const int64_t nv = std::stoll(n[w.field]), bv = std::stoll(b[w.field]);
                EXPECT_EQ(cells[w.cell].value, w.duration ? dur(nv) : std::to_string(nv)) << "cell " << w.cell;
                EXPECT_EQ(cells[w.cell].before, w.duration ? dur(bv) : std::to_string(bv)) << "cell " << w.cell;
                EXPECT_EQ(cells[w.cell].change, change(bv, nv)) << "cell " << w.cell;
            }
            // Hours and the average audience, rounded for the page.
            EXPECT_EQ(cells[2].value, fmt::format("{:.1f}", std::stod(n[4])));
            EXPECT_EQ(cells[2].before, fmt::format("{:.1f}", std::stod(b[4])));
            EXPECT_EQ(cells[3].value, fmt::format("{:.2f}", std::stod(n[5])));
            EXPECT_EQ(cells[3].before, fmt::format("{:.2f}", std::stod(b[5])));
            // The peak's time, in local time to the minute.
            EXPECT_EQ(cells[8].note, n[10].empty() ? "" : n[10].substr(0, 10) + " " + n[10].substr(11, 5));
        }
    }
}

}  // namespace
}  // namespace sonarik::web
