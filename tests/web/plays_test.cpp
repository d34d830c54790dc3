// plays.csv and /api/v1/plays over real HTTP on the hand-checked history of
// tests/analytics/plays_history.h: the exact bytes of the export for whole
// days, a stream and a period that cuts plays, and the API's plays, pages
// and top songs against them. One listener of the main stream hears the end
// of "A1 - One" and the start of "A2 - Two": a performance of each.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "analytics/plays_history.h"
#include "web/front_fixture.h"
#include "web/json_answer.h"
#include "web/tz.h"

namespace sonarik::web {
namespace {

using namespace sonarik::testing;

class PlaysFront : public ::testing::Test {
protected:
    PlaysFront() : front_(dir_.path()) {
        front_.server().SetClock([] { return PlaysAt(5, 12, 0); });
        Stream s;
        s.StationID = front_.store().PrimaryStation().ID;
        s.Name = "Main, HQ";
        s.Type = "icecast";
        s.Host = "radio.example";
        s.Port = 8000;
        s.Mount = "/live";
        main_ = front_.store().SaveStream(s).first.ID;
        Settings settings = front_.store().GetSettings();
        settings.PollSeconds = kPlaysPollStep;
        EXPECT_TRUE(front_.store().SetSettings(settings));
        // The second stream has been deleted since: its plays name it by its ID.
        WritePlaysHistory(dir_.path(), main_, "gone");
        Session heard;
        heard.StreamID = main_;
        heard.IP = "10.0.0.9";
        heard.Start = PlaysAt(1, 23, 50, 30);
        heard.End = heard.LastSeen = PlaysAt(1, 23, 52, 30);
        heard.DurationSec = 120;
        EXPECT_TRUE(AppendFile(DayFiles(dir_.path()).PathOf(kSessionsDir, "2024-05-01"), ToJSONLine(heard) + "\n"));
    }

    // Fetches a path and checks its status. The explicit return after the failed expectation is
    // needed because ASSERT macros cannot be used in a function that returns a value, and res must
    // not be dereferenced without an answer.
    std::string body(const std::string& path, int want = 200) {
        auto res = front_.get(path);
        EXPECT_TRUE(res) << path;
        if (!res) return "";
        EXPECT_EQ(res->status, want) << path << ": " << res->body;
        return res->body;
    }

    // Members are built in this order and destroyed in reverse: the zone is set before the server
    // exists, and the directory outlives the server that works in it.
    ScopedTZ tz_{"Europe/Berlin"};
    SandboxHome home_;
    TempDir dir_;
    LiveFront front_;
    std::string main_;
};

constexpr const char* kHeader =
    "start_utc,end_utc,stream_id,stream_name,artist,title,listeners_at_start,peak_listeners,listening_hours,"
    "performances\n";

TEST_F(PlaysFront, ExportHasOneRowPerPlayInStartOrder) {
    auto res = front_.get("/export/plays.csv?from=2024-05-01&to=2024-05-02");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/csv");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=plays.csv");

    const std::string m = main_ + ",\"Main, HQ\",";
    struct Case {
        std::string query, want;
    };
    const Case cases[] = {
        {"from=2024-05-01&to=2024-05-02",
         "2024-05-01T21:50:00Z,2024-05-01T21:52:00Z," + m + "A1,One,2,4,0.100,1\n"
         "2024-05-01T21:50:30Z,2024-05-01T22:02:00Z,gone,gone,B1,Long,10,12,0.733,0\n"
         "2024-05-01T21:52:00Z,2024-05-01T21:53:00Z," + m + "A2,Two,3,3,0.050,1\n"
         "2024-05-01T21:54:00Z,2024-05-01T21:55:00Z," + m + "A2,Two,5,5,0.083,0\n"
         "2024-05-01T21:56:00Z,2024-05-01T22:02:00Z," + m + ",Solo Title,2,7,0.400,0\n"
         "2024-05-01T22:02:00Z,2024-05-01T22:03:00Z," + m + "A3,Three - Remix,1,2,0.083,0\n"
         "2024-05-01T22:02:00Z,2024-05-01T22:02:30Z,gone,gone,B2,Next,8,8,0.067,0\n"},
        {"from=2024-05-01&to=2024-05-02&stream=gone",
         "2024-05-01T21:50:30Z,2024-05-01T22:02:00Z,gone,gone,B1,Long,10,12,0.733,0\n"
         "2024-05-01T22:02:00Z,2024-05-01T22:02:30Z,gone,gone,B2,Next,8,8,0.067,0\n"},
        // Cut at both edges: the plays begin at the first poll inside and end
        // at the last one, which stands for no time after the period's end.
        {"from=2024-05-01T23:51&to=2024-05-02T00:02",
         "2024-05-01T21:51:00Z,2024-05-01T21:52:00Z," + m + "A1,One,4,4,0.067,1\n"
         "2024-05-01T21:52:00Z,2024-05-01T21:53:00Z," + m + "A2,Two,3,3,0.050,1\n"
         "2024-05-01T21:54:00Z,2024-05-01T21:55:00Z," + m + "A2,Two,5,5,0.083,0\n"
         "2024-05-01T21:56:00Z,2024-05-01T22:02:00Z," + m + ",Solo Title,2,7,0.400,0\n"
         "2024-05-01T21:58:30Z,2024-05-01T22:02:00Z,gone,gone,B1,Long,12,12,0.400,0\n"
         "2024-05-01T22:02:00Z,2024-05-01T22:02:00Z," + m + "A3,Three - Remix,1,1,0.000,0\n"
         "2024-05-01T22:02:00Z,2024-05-01T22:02:00Z,gone,gone,B2,Next,8,8,0.000,0\n"},
        {"period=1d", ""},
        {"from=2024-05-01&to=2024-05-02&stream=nothing", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(body("/export/plays.csv?" + c.query), kHeader + c.want) << c.query;
}

// A play of the API as a row of the export (stream name left out).
std::string rowOf(simdjson::dom::element p) {
    auto utc = [](const std::string& t) { return FormatRFC3339(ParseRFC3339(t).value_or(Instant()).InUTC()); };
    return utc(text(p["start"])) + "," + utc(text(p["end"])) + "," + text(p["stream_id"]) + "," + text(p["artist"]) +
           "," + text(p["title"]) + "," + std::to_string(number(p["listeners_at_start"])) + "," +
           std::to_string(number(p["peak_listeners"])) + "," + std::to_string(number(p["listener_seconds"])) + "," +
           std::to_string(number(p["performances"]));
}

std::vector<std::string> rowsOf(simdjson::dom::element plays) {
    std::vector<std::string> out;
    for (simdjson::dom::element p : plays.get_array()) out.push_back(rowOf(p));
    return out;
}

TEST_F(PlaysFront, APIAnswersThePlaysInPagesAndTheTopSongs) {
    const std::string q = "/api/v1/plays?from=2024-05-01&to=2024-05-02";
    JSON whole(body(q));
    EXPECT_EQ(text(whole.root["from"]), "2024-05-01T00:00:00+02:00");
    EXPECT_EQ(text(whole.root["stream"]), "");
    const std::vector<std::string> rows = rowsOf(whole.root["plays"]);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], "2024-05-01T21:50:00Z,2024-05-01T21:52:00Z," + main_ + ",A1,One,2,4,360,1");
    EXPECT_EQ(rows[1], "2024-05-01T21:50:30Z,2024-05-01T22:02:00Z,gone,B1,Long,10,12,2640,0");
    EXPECT_EQ(rows[4], "2024-05-01T21:56:00Z,2024-05-01T22:02:00Z," + main_ + ",,Solo Title,2,7,1440,0");

    std::vector<std::string> top;
    for (simdjson::dom::element s : whole.root["top"].get_array())
        top.push_back(text(s["artist"]) + "|" + text(s["title"]) + "|" + std::to_string(number(s["plays"])) + "|" +
                      std::to_string(number(s["listener_seconds"])) + "|" + std::to_string(number(s["performances"])));
    EXPECT_EQ(top, (std::vector<std::string>{"B1|Long|1|2640|0", "|Solo Title|1|1440|0", "A2|Two|2|480|1",
                                             "A1|One|1|360|1", "A3|Three - Remix|1|300|0", "B2|Next|1|240|0"}));

    // Pages of three: the two plays that start together fall on two pages.
    std::vector<std::string> paged;
    std::string after;
    for (int page = 0; page < 10; ++page) {
        std::string url = q + "&limit=3";
        if (!after.empty()) url += "&after=" + EncodeQueryComponent(after);
        JSON answer(body(url));
        const std::vector<std::string> got = rowsOf(answer.root["plays"]);
        ASSERT_LE(got.size(), 3u);
        EXPECT_EQ(answer.root["top"].get_array().size(), top.size()) << "the top songs are the whole period's";
        paged.insert(paged.end(), got.begin(), got.end());
        if (got.size() < 3) break;
        after = text(answer.root["plays"].at(2)["cursor"]);
    }
    EXPECT_EQ(paged, rows);

    // unique is taken as plays.csv and the reports take it, and changes no play.
    EXPECT_EQ(body(q + "&unique=on"), body(q));
    for (const char* bad : {"unique=maybe", "limit=0", "after=xyz", "period=2d", "sort=title"}) {
        auto res = front_.get(std::string("/api/v1/plays?") + bad);
        ASSERT_TRUE(res) << bad;
        EXPECT_EQ(res->status, 400) << bad;
    }
}

}  // namespace
}  // namespace sonarik::web
