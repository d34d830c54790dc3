#include "model/json.h"

#include <gtest/gtest.h>

namespace sonarik {
namespace {

Instant at(const char* text) { return *ParseRFC3339(text); }

template <typename T>
T parse(std::string_view text) {
    RecordParser p;
    auto r = p.Parse<T>(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
    return r.value_or(T{});
}

TEST(RecordJSON, SampleWrittenExactlyAndReadBack) {
    struct Case {
        Sample in;
        std::string want;
    };
    const Case cases[] = {
        {{"abc", at("2024-05-01T12:00:00.25+02:00"), true, 12, 40, 128, "A <b> & \"c\"", ""},
         R"({"s":"abc","t":"2024-05-01T12:00:00.25+02:00","on":true,"l":12,"p":40,"br":128,"song":"A \u003cb\u003e \u0026 \"c\""})"},
        {{"x", at("2024-05-01T00:00:00Z"), false, 0, 0, 0, "", "401 unauthorized"},
         R"({"s":"x","t":"2024-05-01T00:00:00Z","on":false,"l":0,"p":0,"br":0,"song":"","err":"401 unauthorized"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToJSONLine(c.in), c.want);
        Sample back = parse<Sample>(c.want);
        EXPECT_EQ(ToJSONLine(back), c.want);
        EXPECT_TRUE(back.Time.Identical(c.in.Time));
    }
}

TEST(RecordJSON, OpenSessionWritesZeroEndAndReadsBackActive) {
    Session s{"k1", "st", "1.2.3.4|9", "1.2.3.4", "VLC", "DE", "Germany", "Berlin", "Berlin",
              at("2024-05-01T10:00:00+02:00"), at("2024-05-01T10:05:00.5+02:00"), Instant(), 300};
    const std::string want =
        R"({"id":"k1","stream_id":"st","key":"1.2.3.4|9","ip":"1.2.3.4","agent":"VLC","country":"DE",)"
        R"("country_name":"Germany","region":"Berlin","city":"Berlin","start":"2024-05-01T10:00:00+02:00",)"
        R"("last_seen":"2024-05-01T10:05:00.5+02:00","end":"0001-01-01T00:00:00Z","duration_sec":300})";
    EXPECT_EQ(ToJSONLine(s), want);
    Session back = parse<Session>(want);
    EXPECT_TRUE(back.Active());
    EXPECT_EQ(back.Key, "1.2.3.4|9");
    EXPECT_EQ(ToJSONLine(back), want);
}

TEST(RecordJSON, ListenerKeyNeverWrittenNorRead) {
    Listener l{"secret-key", "1.2.3.4", "VLC", 42, "DE", "Germany", "", ""};
    EXPECT_EQ(ToJSONLine(l),
              R"({"ip":"1.2.3.4","agent":"VLC","connected":42,"country":"DE","country_name":"Germany","region":"","city":""})");
    EXPECT_EQ(parse<Listener>(R"({"key":"k","ip":"1.1.1.1"})").Key, "");
}

TEST(RecordJSON, ReadingIgnoresUnknownKeysAndLetterCase) {
    Stream s = parse<Stream>(R"({"ID":"a","Station_Id":"b","NAME":"n","extra":[1,2],"Port":8000,"TLS":true,"enabled":null})");
    EXPECT_EQ(s.ID, "a");
    EXPECT_EQ(s.StationID, "b");
    EXPECT_EQ(s.Name, "n");
    EXPECT_EQ(s.Port, 8000);
    EXPECT_TRUE(s.TLS);
    EXPECT_FALSE(s.Enabled);
    EXPECT_EQ(s.SID, 0);
}

TEST(RecordJSON, WrongTypesFailTheRecord) {
    RecordParser p;
    for (const char* bad : {R"({"l":"5"})", R"({"t":"yesterday"})", R"({"on":1})", R"([1])", R"({"s":)"}) {
        EXPECT_FALSE(p.Parse<Sample>(bad)) << bad;
    }
}

TEST(RecordJSON, DocumentsOfRecordsReadPartByPart) {
    struct Case {
        std::string text;
        std::string wantError;  // empty: reads
        size_t streams;
        int64_t pollSeconds;
    };
    const Case cases[] = {
        {R"({"Streams":[{"id":"a"},{"id":"b"}],"SETTINGS":{"poll_seconds":15},"other":[1]})", "", 2, 15},
        {R"({"streams":null,"settings":null})", "", 0, 0},
        {"null", "", 0, 0},
        {R"({"streams":{"id":"a"}})", "expected an array", 0, 0},
        {R"({"streams":[{"port":"80"}]})", "port: expected an integer", 0, 0},
        {"[]", "expected an object", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<Stream> streams;
        Settings settings;
        Status read = ReadJSONObject(c.text, {{"streams", &streams}, {"settings", &settings}});
        EXPECT_EQ(read ? "" : read.error().message(), c.wantError) << c.text;
        if (!read) continue;
        EXPECT_EQ(streams.size(), c.streams) << c.text;
        EXPECT_EQ(settings.PollSeconds, c.pollSeconds) << c.text;
    }

    // An array's records stand alone: a damaged one costs only itself.
    auto sessions = ReadJSONArray<Session>(R"([{"id":"a"},{"start":"yesterday"},{"id":"c"}])");
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 3u);
    EXPECT_EQ((*sessions)[0]->ID, "a");
    EXPECT_FALSE((*sessions)[1]);
    EXPECT_EQ((*sessions)[2]->ID, "c");
    EXPECT_EQ(ReadJSONArray<Session>("null")->size(), 0u);
    EXPECT_FALSE(ReadJSONArray<Session>(R"({"id":"a"})"));
}

TEST(RecordJSON, SettingsIndentedForm) {
    JsonWriter w(2);
    WriteJSON(w, DefaultSettings());
    EXPECT_EQ(w.Text(),
              "{\n  \"poll_seconds\": 30,\n  \"retention_days\": 365,\n  \"session_gap_sec\": 90,\n"
              "  \"min_session_sec\": 60,\n"
              "  \"dashboard_user\": \"\",\n  \"dashboard_pass\": \"\",\n  \"geo_auto_update\": true,\n"
              "  \"geo_url\": \"https://download.db-ip.com/free/dbip-city-lite-{YYYY}-{MM}.csv.gz\",\n"
              "  \"geo_update_days\": 30,\n  \"port\": 8777,\n  \"lan_access\": false,\n"
              "  \"protect_all_pages\": false,\n  \"alert_webhook_url\": \"\",\n  \"alert_failed_polls\": 3,\n"
              "  \"delete_old_history\": false,\n"
              "  \"listener_addresses\": \"full\"\n}");
}

}  // namespace
}  // namespace sonarik
