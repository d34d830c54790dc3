// The reports' exports and API over real HTTP, on the history whose figures
// are worked out by hand (analytics/audience_history.h): report.csv and
// listener-log.csv byte for byte, the API's figures of the period and of the
// period before with the change between them, the minimum session length
// taken from the settings, and one answer to a period that ends before it
// starts on every page, export and API route.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "analytics/audience_history.h"
#include "web/front_fixture.h"
#include "web/json_answer.h"
#include "web/tz.h"

namespace sonarik::web {
namespace {

using namespace sonarik::testing;

// The period runs from midnight of 5 March to noon of 6 March in Berlin, 36 hours. The aas column
// is tlh_hours divided by that length: 2.75 / 36 gives the station's 0.076.
const char* const kPeriod = "from=2024-03-05&to=2024-03-06T12:00";

// Each test gets a front, a directory and a history of its own, so a setting changed in one test
// does not reach the next.
class ReportFront : public ::testing::Test {
protected:
    ReportFront() {
        // The store and the server keep separate clocks, so both are pinned to the history's
        // moment; with either left on real time the answers could depend on the day of the run.
        front_.store().SetClock([] { return audienceNow(); });
        front_.server().SetClock([] { return audienceNow(); });
        // EXPECT_TRUE because ASSERT_TRUE returns from its function, which a constructor does not
        // allow. The name set here is the one expected in the ALL rows of report.csv.
        EXPECT_TRUE(front_.store().UpdateStation(front_.store().PrimaryStation().ID, "Radio Eins"));
        writeAudienceHistory(front_.store());
    }

    // The body of a 200 answer of the given type.
    std::string body(const std::string& path, const std::string& type) {
        auto res = front_.get(path);
        // Without an answer there is nothing to dereference, so the failure is recorded and an
        // empty string returned. A wrong status or type still returns the body, and the caller's
        // comparison then shows it as well.
        EXPECT_TRUE(res) << path;
        if (!res) return "";
        EXPECT_EQ(res->status, 200) << path << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), type) << path;
        return res->body;
    }

    // Members are built in this order and destroyed in reverse: the zone is set before the front
    // starts, and the directory exists before the front takes its path and outlives it.
    ScopedTZ tz_{"Europe/Berlin"};
    TempDir dir_;
    LiveFront front_{dir_.path()};
};

TEST_F(ReportFront, ReportCsvHasARowPerStreamAndTheStation) {
    const std::string header =
        "stream_id,stream_name,sessions,starts,tlh_hours,aas,cume,atsl_sec,avg_session_sec,peak_listeners,peak_time,"
        "tsl_sec\n";
    // Sessions of 1800 and 3600 seconds make 5400: 1.500 hours, 1.5 / 36 = 0.042, and 5400 / 2 =
    // 2700 per session as well as per listener.
    const std::string s2 = "s2,Second,2,2,1.500,0.042,2,2700,2700,4,2024-03-05T10:00:00+01:00,2700\n";
    struct Case {
        std::string query, want;
    };
    // The station's row is more than the sum of the rows above it: it also counts the deleted
    // stream's 300 seconds, so 4200 + 5400 + 300 = 9900, which is 1650 over 6 sessions and 1980
    // over 5 listeners. Peaks do not add up either, since 5 and 4 fall at different moments and
    // the station has 7. With stream=s2 the ALL row covers that stream alone. A period without
    // sessions keeps its rows, with zeros and an empty peak_time.
    const Case cases[] = {
        // ATSL per active session, TSL per listener.
        {kPeriod, header + "s1,Main,3,2,1.167,0.032,2,1400,1400,5,2024-03-05T10:00:30+01:00,2100\n" + s2 +
                      "ALL,Radio Eins,6,5,2.750,0.076,5,1650,1650,7,2024-03-05T10:00:00+01:00,1980\n"},
        {std::string(kPeriod) + "&stream=s2",
         header + s2 + "ALL,Radio Eins,2,2,1.500,0.042,2,2700,2700,4,2024-03-05T10:00:00+01:00,2700\n"},
        {"from=2024-01-01&to=2024-01-01",
         header + "s1,Main,0,0,0.000,0.000,0,0,0,0,,0\ns2,Second,0,0,0.000,0.000,0,0,0,0,,0\n"
                  "ALL,Radio Eins,0,0,0.000,0.000,0,0,0,0,,0\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(body("/export/report.csv?" + c.query, "text/csv"), c.want) << c.query;
}

// Qualified sessions ascending by start, in UTC; the deleted stream by its ID.
TEST_F(ReportFront, ListenerLogListsTheQualifiedSessions) {
    const std::string header = "ip,date_utc,start_time_utc,stream_name,duration_sec,status,referrer,user_agent\n";
    // 22:30 UTC is 23:30 in Berlin, half an hour before the period starts. The log gives the
    // session's whole 3600 seconds, while the report counts the 1800 inside the period (1800 +
    // 1200 + 1200 = 4200 for Main) and leaves it out of the starts.
    const std::string a = "10.0.0.1,2024-03-04,22:30:00,Main,3600,200,,VLC/3.0\n";
    const std::string d = "10.0.0.2,2024-03-05,05:00:00,Second,1800,200,,VLC/3.0\n";
    // At 30 seconds this session is below the minimum of 60, so it stays out until the setting is
    // lowered.
    const std::string e = "10.0.0.3,2024-03-05,07:00:00,Second,30,200,,Lavf/58\n";
    const std::string rest = "10.0.0.1,2024-03-05,09:00:00,Main,1200,200,,Chrome/120\n"
                             "10.0.0.7,2024-03-05,14:00:00,old,300,200,,Lavf/58\n"
                             "10.0.0.1,2024-03-05,22:50:00,Main,1200,200,,VLC/3.0\n";
    const std::string f = "10.0.0.4,2024-03-06,10:00:00,Second,3600,200,,VLC/3.0\n";
    EXPECT_EQ(body(std::string("/export/listener-log.csv?") + kPeriod, "text/csv"), header + a + d + rest + f);
    EXPECT_EQ(body(std::string("/export/listener-log.csv?") + kPeriod + "&stream=s2", "text/csv"), header + d + f);

    // The new minimum holds from the next request, without restarting the front. The short session
    // then appears in its place by start time, between 05:00 and 09:00.
    ASSERT_TRUE(front_.store().UpdateSettings([](Settings& s) {
        s.MinSessionSec = 0;
        return Ok();
    }));
    EXPECT_EQ(body(std::string("/export/listener-log.csv?") + kPeriod, "text/csv"), header + a + d + e + rest + f);
}

// One figure as the API writes it: a number, or "null".
std::string figure(simdjson::dom::element e) {
    if (e.is_null()) return "null";
    // Strings keep their quotes here, so expected names and times are written with them; numbers
    // are compared as text, to the last digit.
    return simdjson::minify(e);
}

TEST_F(ReportFront, ApiGivesThePeriodThePeriodBeforeAndTheChange) {
    // simdjson elements point into the parsed document, so doc has to outlive root and the cases
    // built from it.
    JSON doc(body(std::string("/api/v1/report?") + kPeriod, "application/json"));
    const auto root = doc.root;
    EXPECT_EQ(figure(root["from"]), "\"2024-03-05T00:00:00+01:00\"");
    // 36 hours back from midnight of 5 March.
    EXPECT_EQ(figure(root["previous_from"]), "\"2024-03-03T12:00:00+01:00\"");
    EXPECT_EQ(figure(root["min_session_sec"]), "60");

    struct Case {
        simdjson::dom::element compared;
        const char* name;
        std::string now, previous, change;
    };
    const simdjson::dom::element station = root["station"], s2 = root["streams"].at(1);
    EXPECT_EQ(figure(s2["id"]), "\"s2\"");
    EXPECT_EQ(figure(s2["name"]), "\"Second\"");
    // The change is (now - previous) / previous in percent: the peak gives (7 - 50) / 50 = -86. A
    // previous figure of 0 leaves nothing to divide by and gives null, and a period without
    // audience has a null peak_time.
    const Case cases[] = {
        {station, "sessions", "6", "3", "100"},
        {station, "starts", "5", "2", "150"},
        {station, "tlh_hours", "2.75", "1.1666666666666667", "135.7142857142857"},
        {station, "cume", "5", "3", "66.66666666666666"},
        {station, "tsl_sec", "1980", "1400", "41.42857142857143"},
        {station, "atsl_sec", "1650", "1400", "17.857142857142858"},
        {station, "peak_listeners", "7", "50", "-86"},
        {station, "peak_time", "\"2024-03-05T10:00:00+01:00\"", "\"2024-03-04T20:00:00+01:00\"", "null"},
        {s2, "starts", "2", "0", "null"},
        {s2, "peak_listeners", "4", "0", "null"},
        {s2, "peak_time", "\"2024-03-05T10:00:00+01:00\"", "null", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(figure(c.compared["now"][c.name]), c.now);
        EXPECT_EQ(figure(c.compared["previous"][c.name]), c.previous);
        // A time has no percentage, so the "null" in the peak_time rows fills the column and is
        // not compared.
        if (std::string_view(c.name) != "peak_time") {
            EXPECT_EQ(figure(c.compared["change_percent"][c.name]), c.change);
        }
    }
    // Compared as a whole, so the order and the absence of further regions count too: 3000
    // seconds, then 1200.
    EXPECT_EQ(simdjson::minify(root["regions"]),
              R"([{"label":"Bavaria, Germany","hours":0.8333333333333334},{"label":"Berlin, Germany","hours":0.3333333333333333}])");
    EXPECT_EQ(simdjson::minify(root["cities"].at(1)), R"({"label":"Vienna, Austria","hours":0.5})");

    // An unknown period is refused, not replaced by a default.
    auto bad = front_.get("/api/v1/report?period=2d");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

// The API's 400 "from is after to" is the pages' note and the exports' 400:
// no figures of a reversed period anywhere.
TEST_F(ReportFront, AReversedPeriodIsRefusedAlikeByPagesExportsAndAPI) {
    // The end lies 12 hours before the start.
    const std::string reversed = "from=2024-03-06&to=2024-03-05T12:00";
    struct Case {
        const char* route;
        int status;
        const char* type;
        const char* figures;  // markup of the figures a page leaves out
    };
    const Case cases[] = {
        {"/sessions", 200, "text/html; charset=utf-8", "class=\"figures\""},
        {"/reports", 200, "text/html; charset=utf-8", "class=\"hl report\""},
        {"/export/sessions.csv", 400, "text/plain; charset=utf-8", nullptr},
        {"/export/report.csv", 400, "text/plain; charset=utf-8", nullptr},
        {"/export/listener-log.csv", 400, "text/plain; charset=utf-8", nullptr},
        {"/export/plays.csv", 400, "text/plain; charset=utf-8", nullptr},
        {"/api/v1/stats", 400, "application/json", nullptr},
        {"/api/v1/sessions", 400, "application/json", nullptr},
        {"/api/v1/report", 400, "application/json", nullptr},
        {"/api/v1/plays", 400, "application/json", nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = std::string(c.route) + "?" + reversed + "&stream=s1";
        auto res = front_.get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, c.status) << path << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << path;
        // The refusal takes three shapes: an error field in JSON, a note in a page that still
        // answers 200, and a plain line from the exports, whose figures entry is null.
        if (std::string_view(c.type) == "application/json") {
            JSON answer(res->body);
            EXPECT_EQ(text(answer.root["error"]), "from is after to") << path;
        } else if (c.figures) {
            EXPECT_NE(res->body.find("✗ No figures: from is after to."), std::string::npos) << path;
            EXPECT_EQ(res->body.find(c.figures), std::string::npos) << path;
            // The date given without a time comes back in the form as midnight.
            EXPECT_NE(res->body.find("value=\"2024-03-06T00:00\""), std::string::npos) << path << ": the form keeps the period";
        } else {
            EXPECT_EQ(res->body, "from is after to\n") << path;
        }
    }
    // The same bounds the right way round give figures.
    EXPECT_EQ(front_.get("/export/report.csv?from=2024-03-05T12:00&to=2024-03-06")->status, 200);
}

}  // namespace
}  // namespace sonarik::web
