// The configuration page and its forms over real HTTP: what each form stores
// in config.json, what the page shows (and never shows: stored passwords),
// the login that guards it, the geo panel, and forms that are not forms.
#include <gtest/gtest.h>

#include "store/password.h"
#include "support/dead_ports.h"
#include "support/webhook_recorder.h"
#include "web/forms.h"
#include "web/front_fixture.h"
#include "web/tz.h"

namespace sonarik::web {
namespace {

using sonarik::testing::TempDir;
using namespace sonarik::testing;

class ConfigPage : public ::testing::Test {
protected:
    // front_ keeps working with the geo object it is handed, so geo_ and dir_ must stay declared
    // above it: they are then built first and destroyed last.
    ConfigPage() : front_(dir_.path(), &geo_) {}

    // Saves through the store and not through the form, so a test can start from a known stream.
    // The ID is left empty and the one the store settled on is returned.
    std::string addStream(std::string name, std::string pass) {
        Stream s;
        s.StationID = front_.store().PrimaryStation().ID;
        s.Name = std::move(name);
        s.Type = "icecast";
        s.Host = "radio.example";
        s.Port = 8000;
        s.Mount = "/live";
        s.AdminPass = std::move(pass);
        s.Enabled = true;
        return front_.store().SaveStream(s).first.ID;
    }
    // Expects a 200 without credentials, so it serves only tests with no login set; those with one
    // fetch the page themselves with their headers.
    std::string page(const std::string& path = "/config") {
        auto res = front_.get(path);
        EXPECT_TRUE(res) << path;
        if (!res) return "";
        EXPECT_EQ(res->status, 200) << path;
        return res->body;
    }

    SandboxHome home_;
    TempDir dir_;
    FakeGeo geo_;
    LiveFront front_;
};

TEST_F(ConfigPage, StreamFormStoresWhatTheFieldsSay) {
    const std::string station = front_.store().PrimaryStation().ID;
    struct Case {
        const char* what;
        Fields fields;
        Stream want;  // ID and StationID checked apart
    };
    // The wanted streams are filled by position, so a new or moved field in Stream shifts these
    // rows. A port that does not read becomes 0, while a SID that reads as 0 or not at all becomes
    // 1. An empty mount stays empty and gets no slash. The password alone is stored untrimmed. The
    // row with quotes and brackets must stay last, because the page checks after the loop use the
    // last stream.
    const Case cases[] = {
        {"trimmed texts, defaults for SID and admin user, unticked enabled",
         {{"id", ""}, {"name", "  Main  "}, {"type", "shoutcast2"}, {"host", " 10.0.0.5 "}, {"port", "8000"},
          {"mount", " /live "}, {"sid", ""}, {"admin_user", "  "}, {"admin_pass", " p w "}, {"tls", "on"}},
         {"", "", "Main", "shoutcast2", "10.0.0.5", 8000, true, "/live", 1, "admin", " p w ", false}},
        {"numbers that do not read count as 0; only \"on\" ticks a box",
         {{"name", "Odd"}, {"type", "icecast"}, {"host", "h"}, {"port", "80a"}, {"sid", "x"}, {"tls", "ON"},
          {"enabled", "yes"}},
         {"", "", "Odd", "icecast", "h", 0, false, "", 1, "admin", "", false}},
        {"a number with a sign and the largest one",
         {{"name", "Signs"}, {"type", "shoutcast1"}, {"host", "h"}, {"port", "+8001"}, {"sid", "9223372036854775807"},
          {"enabled", "on"}},
         {"", "", "Signs", "shoutcast1", "h", 8001, false, "", INT64_MAX, "admin", "", true}},
        {"a mount typed without its slash gets one",
         {{"name", "Bare"}, {"type", "icecast"}, {"host", "h"}, {"port", "8000"}, {"mount", " live "},
          {"enabled", "on"}},
         {"", "", "Bare", "icecast", "h", 8000, false, "/live", 1, "admin", "", true}},
        {"out of range is not a number",
         {{"name", "Big"}, {"type", "icecast"}, {"host", "h"}, {"port", "99999999999999999999"}, {"sid", "-0"}},
         {"", "", "Big", "icecast", "h", 0, false, "", 1, "admin", "", false}},
        {"quotes, angle brackets and non-ASCII text round-trip",
         {{"name", "Rock \"Live\" <b>Ünïcødé</b> & 日本"}, {"type", "icecast"}, {"host", "h'\"<x>"},
          {"mount", "/ström?a=1&b=<2>"}, {"admin_user", "ädmin\"<"}, {"admin_pass", "<pass>\"'&"},
          {"enabled", "on"}},
         {"", "", "Rock \"Live\" <b>Ünïcødé</b> & 日本", "icecast", "h'\"<x>", 0, false, "/ström?a=1&b=<2>", 1,
          "ädmin\"<", "<pass>\"'&", true}},
    };
    for (const Case& c : cases) {
        // The streams of earlier rows stay stored, so each save is measured against the count just
        // before it. No row names an existing ID, hence one more stream each time.
        const size_t before = front_.stored().streams.size();
        EXPECT_EQ(front_.action("/config/stream/save", c.fields), "/config?saved=stream") << c.what;
        const auto streams = front_.stored().streams;
        ASSERT_EQ(streams.size(), before + 1) << c.what;
        Stream got = streams.back();
        EXPECT_FALSE(got.ID.empty()) << c.what;
        EXPECT_EQ(got.StationID, station) << c.what;
        Stream want = c.want;
        // The generated ID cannot be known beforehand, so it is copied into the wanted stream;
        // after that one comparison covers all fields, including any added later.
        want.ID = got.ID;
        want.StationID = station;
        EXPECT_EQ(got, want) << c.what << "\n got: " << ToJSONLine(got) << "\nwant: " << ToJSONLine(want);
        EXPECT_EQ(front_.store().StreamByID(got.ID).first, want) << c.what << ": the store agrees with its file";
    }
    // The hostile texts are shown escaped, in the table and in the edit form.
    const std::string id = front_.stored().streams.back().ID;
    // The plain page shows the stream in the table only, the edit page in the form as well, so the
    // two together cover both places where the texts are escaped.
    for (const std::string& body : {page(), page("/config?edit=" + id)}) {
        EXPECT_FALSE(Contains(body, "<b>Ünïcødé</b>"));
        EXPECT_TRUE(Contains(body, "Rock &#34;Live&#34; &lt;b&gt;Ünïcødé&lt;/b&gt; &amp; 日本"));
        EXPECT_FALSE(Contains(body, "<x>"));
        EXPECT_FALSE(Contains(body, "<pass>")) << "no admin password on the page";
        // Looked for in raw and in escaped form, since an escaped password would slip past the
        // first check.
        EXPECT_FALSE(Contains(body, "&lt;pass&gt;")) << "no admin password on the page";
    }
    const std::string edit = page("/config?edit=" + id);
    EXPECT_TRUE(Contains(edit, R"~(<input name="host" value="h&#39;&#34;&lt;x&gt;")~")) << edit;
    EXPECT_TRUE(Contains(edit, "Edit stream — Rock &#34;Live&#34;"));
}

TEST_F(ConfigPage, EditingKeepsTheStoredAdminPasswordUnlessANewOneIsTyped) {
    const std::string id = addStream("Main", "s3cret-admin");
    const std::string body = page("/config?edit=" + id);
    EXPECT_FALSE(Contains(body, "s3cret-admin"));
    // The field is sent empty, so the browser has no password to send back; the save must
    // therefore read an empty field as "keep the stored one".
    EXPECT_TRUE(Contains(body, R"~(<input type="password" name="admin_pass" value="" autocomplete="new-password">)~"));
    EXPECT_TRUE(Contains(body, R"~(<input type="hidden" name="id" value=")~" + id + "\">"));
    EXPECT_TRUE(Contains(body, R"~(<a class="btn sec" href="/config#streamform">Cancel / New</a>)~"));

    // Later steps change entries by index, 0 for the ID and 8 for the password, so the order of
    // this list matters.
    Fields fields = {{"id", id},       {"name", "Main 2"}, {"type", "icecast"}, {"host", "radio.example"},
                     {"port", "8000"}, {"mount", "/live"}, {"sid", "1"},        {"admin_user", "admin"},
                     {"admin_pass", ""}, {"enabled", "on"}};
    front_.action("/config/stream/save", fields);
    auto streams = front_.stored().streams;
    // A known ID replaces its stream in place and does not add a second one.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].Name, "Main 2");
    EXPECT_EQ(streams[0].AdminPass, "s3cret-admin");

    fields[8].second = "new pass ";
    front_.action("/config/stream/save", fields);
    EXPECT_EQ(front_.stored().streams[0].AdminPass, "new pass ") << "taken as sent, not trimmed";

    // An identifier that names no stream is appended as it is, without a password to keep.
    fields[0].second = "zz";
    fields[8].second = "";
    front_.action("/config/stream/save", fields);
    streams = front_.stored().streams;
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].ID, "zz");
    // The kept password is looked up by ID. With no stream of that ID there is none to keep, so
    // the field is stored empty and not filled from the other stream.
    EXPECT_EQ(streams[1].AdminPass, "");
}

TEST_F(ConfigPage, DeleteAsksOnThePageFirstAndSavesAreConfirmed) {
    const std::string id = addStream("Main <1>", "x");
    // The table's Delete is a link to the question, not the deletion itself.
    const std::string table = page();
    EXPECT_TRUE(Contains(table, R"~(<a class="btn danger" href="/config?delete=)~" + id + "#streams\">Delete</a>"));
    EXPECT_FALSE(Contains(table, "Delete the stream"));
    const std::string asked = page("/config?delete=" + id);
    EXPECT_TRUE(Contains(asked, "Delete the stream <b>Main &lt;1&gt;</b>?")) << asked;
    EXPECT_TRUE(Contains(asked, R"~(<input type="hidden" name="id" value=")~" + id +
                                    R"~("><button type="submit" class="danger">Delete stream</button>)~"));
    // An unknown ID, for instance from an old link, shows the normal page without a question.
    EXPECT_FALSE(Contains(page("/config?delete=unknown"), "Delete the stream"));
    EXPECT_EQ(front_.stored().streams.size(), 1u) << "asking deletes nothing";

    struct Case {
        const char* saved;
        const char* note;
    };
    // Each value of the saved parameter picks one note. The note depends on the address alone, so
    // no save is needed to see it, and the plain page must show none of them.
    const Case cases[] = {
        {"station", "✓ Station name saved."},
        {"stream", "✓ Stream saved."},
        {"deleted", "✓ Stream deleted."},
        {"settings", "✓ Settings saved."},
        {"access", "✓ Access saved."},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Contains(page(std::string("/config?saved=") + c.saved), c.note)) << c.saved;
        EXPECT_FALSE(Contains(page(), c.note)) << c.saved;
    }
    EXPECT_EQ(front_.action("/config/station/edit", {{"name", "Radio"}}), "/config?saved=station");
}

TEST_F(ConfigPage, RetentionIsTurnedOnOnlyAfterThePageSaidHowManyDaysGo) {
    // Day files are named by local date and the next deletion is shown in local time, so the zone
    // is pinned along with the clock.
    ScopedTZ zone("UTC");
    Store& st = front_.store();
    // Today is 10 March for the store. With three days kept, 1 and 5 March are too old and 9 March
    // stays, which gives the 2 in the question below.
    st.SetClock([] { return *ParseRFC3339("2024-03-10T12:00:00Z"); });
    ASSERT_TRUE(st.UpdateSettings([](Settings& s) {
        s.RetentionDays = 3;
        return Ok();
    }));
    // The store only has to find a file for the day, so an empty object is enough as content.
    for (const char* day : {"2024-03-01", "2024-03-05", "2024-03-09"})
        ASSERT_TRUE(AppendFile(dir_ / (std::string("sessions/") + day + ".ndjson"), "{}\n"));
    EXPECT_TRUE(Contains(page(), "Off: all recorded history is kept"));

    // Ticking the box alone only asks.
    EXPECT_EQ(front_.action("/config/retention", {{"delete_old_history", "on"}}), "/config?retention=confirm#data");
    EXPECT_FALSE(st.GetSettings().DeleteOldHistory);
    EXPECT_TRUE(FileExists(dir_ / "sessions/2024-03-01.ndjson"));
    const std::string asked = page("/config?retention=confirm");
    EXPECT_TRUE(Contains(asked, "This deletes <b>2</b> day(s) of history older than 3 days now")) << asked;

    // The confirm field is what the question's own form adds. The old days are already gone when
    // the answer arrives, so the checks below need no waiting.
    EXPECT_EQ(front_.action("/config/retention", {{"delete_old_history", "on"}, {"confirm", "yes"}}),
              "/config?saved=retention#data");
    EXPECT_TRUE(st.GetSettings().DeleteOldHistory);
    EXPECT_FALSE(FileExists(dir_ / "sessions/2024-03-01.ndjson"));
    EXPECT_FALSE(FileExists(dir_ / "sessions/2024-03-05.ndjson"));
    EXPECT_TRUE(FileExists(dir_ / "sessions/2024-03-09.ndjson"));
    const std::string on = page("/config?saved=retention");
    EXPECT_TRUE(Contains(on, "✓ Retention saved.")) << on;
    // The next deletion is the coming midnight, when another day can pass the limit.
    EXPECT_TRUE(Contains(on, "Oldest day kept: <b>2024-03-09</b> · next deletion: <b>2024-03-11 00:00</b>")) << on;
    EXPECT_FALSE(Contains(page("/config?retention=confirm"), "This deletes")) << "already on: nothing to confirm";

    // Turning it off needs no question.
    EXPECT_EQ(front_.action("/config/retention", {}), "/config?saved=retention#data");
    EXPECT_FALSE(st.GetSettings().DeleteOldHistory);
}

TEST_F(ConfigPage, DeleteRemovesOnlyANamedStream) {
    const std::string a = addStream("A", "x"), b = addStream("B", "y");
    // An ID that matches no stream, and an empty one, must leave the list alone; the count is
    // checked after each so that a wrong match shows at once.
    front_.action("/config/stream/delete", {{"id", "nope"}});
    EXPECT_EQ(front_.stored().streams.size(), 2u);
    front_.action("/config/stream/delete", {{"id", ""}});
    EXPECT_EQ(front_.stored().streams.size(), 2u);
    EXPECT_EQ(front_.action("/config/stream/delete", {{"id", a}}), "/config?saved=deleted");
    auto streams = front_.stored().streams;
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].ID, b);
    // The stream's test link contains its ID, so its absence shows that the table row is gone too.
    EXPECT_FALSE(Contains(page(), "/diag?stream=" + a));
    front_.action("/config/stream/delete", {{"id", b}});
    EXPECT_TRUE(Contains(page(), R"~(<tr><td colspan="6" class="empty">No streams yet.</td></tr>)~"));
}

TEST_F(ConfigPage, SettingsFormNormalisesAndKeepsLoginAndNetwork) {
    Settings s = front_.store().GetSettings();
    s.DashboardUser = "admin";
    s.DashboardPass = "pw";
    s.Port = 9000;
    s.LANAccess = true;
    ASSERT_TRUE(front_.store().SetSettings(s));
    // Read back after saving, because the store turns the typed password into a hash; this stored
    // form is what the settings form must leave alone.
    const std::string hash = front_.store().GetSettings().DashboardPass;
    // The login set above guards the configuration, so each request of this test has to carry it.
    const auto auth = httplib::Headers{httplib::make_basic_authentication_header("admin", "pw")};

    struct Case {
        Fields fields;
        int64_t poll, gap, retention, geoDays;
        bool geoAuto;
        std::string geoURL;
        int64_t minSession;
    };
    // Low or unreadable numbers fall back in different ways: polling is raised to 5 and the gap to
    // 10, while the update interval goes to 30. A shortest session of 0 is kept as a real choice,
    // but a negative or missing one becomes 60. Retention is stored as typed, even -3, and reads
    // as 0 when empty. The automatic update is off whenever its field is missing.
    const Case cases[] = {
        {{{"poll_seconds", "2"}, {"session_gap_sec", "0"}, {"retention_days", "30"}, {"geo_update_days", ""},
          {"geo_url", ""}, {"geo_auto_update", "on"}, {"min_session_sec", "0"}},
         5, 10, 30, 30, true, kDefaultGeoURL, 0},
        {{{"poll_seconds", "60"}, {"session_gap_sec", "120"}, {"retention_days", "-3"}, {"geo_update_days", "7"},
          {"geo_url", "  https://geo.example/{YYYY}-{MM}.csv.gz  "}, {"min_session_sec", "-3"}},
         60, 120, -3, 7, false, "https://geo.example/{YYYY}-{MM}.csv.gz", 60},
        {{{"poll_seconds", "ten"}, {"session_gap_sec", "1e3"}, {"retention_days", ""}, {"geo_update_days", "-1"}},
         5, 10, 0, 30, false, kDefaultGeoURL, 60},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(front_.action("/config/settings", c.fields, auth), "/config?saved=settings");
        const Settings got = front_.stored().settings;
        EXPECT_EQ(got.PollSeconds, c.poll) << FormBody(c.fields);
        EXPECT_EQ(got.SessionGapSec, c.gap) << FormBody(c.fields);
        EXPECT_EQ(got.RetentionDays, c.retention) << FormBody(c.fields);
        EXPECT_EQ(got.GeoUpdateDays, c.geoDays) << FormBody(c.fields);
        EXPECT_EQ(got.GeoAutoUpdate, c.geoAuto) << FormBody(c.fields);
        EXPECT_EQ(got.GeoURL, c.geoURL) << FormBody(c.fields);
        EXPECT_EQ(got.MinSessionSec, c.minSession) << FormBody(c.fields);
        // The form has no fields for login, port or network access, so the save must start from
        // the stored settings; building them anew would silently drop the login.
        EXPECT_EQ(got.DashboardUser, "admin");
        EXPECT_EQ(got.DashboardPass, hash) << "the stored password form is passed back unchanged";
        EXPECT_EQ(got.Port, 9000);
        EXPECT_TRUE(got.LANAccess);
    }
    auto res = front_.get("/config", auth);
    ASSERT_TRUE(res);
    // The page shows the normalised values of the last row, 5 for the typed "ten" and 60 for the
    // missing field, and not what was sent.
    EXPECT_TRUE(Contains(res->body, R"~(<input type="number" name="poll_seconds" value="5">)~"));
    EXPECT_TRUE(Contains(res->body, R"~(<input type="number" name="min_session_sec" min="0" value="60">)~"));
    EXPECT_TRUE(Contains(res->body, R"~(<input type="checkbox" name="geo_auto_update"> Geo auto-update)~"));
    EXPECT_FALSE(Contains(res->body, hash)) << "no password hash on the page";
    EXPECT_FALSE(Contains(res->body, "argon2"));
}

// The webhook must be an http or https address with a host (or empty); an
// unreadable or low threshold is the default 3. The address is shown in the
// settings as stored.
TEST_F(ConfigPage, AlertSettingsAreCheckedBeforeTheyAreStored) {
    struct Case {
        std::string url, failedPolls;
        std::string wantLocation, wantURL;
        int64_t wantFailedPolls;
    };
    // The rows build on each other: the third stores the address and threshold that the three
    // refused ones must find unchanged. They send 2 as threshold and still expect 3, so a bad
    // address discards the whole form and not just its own field.
    const Case cases[] = {
        {" https://hooks.example/T0/x?k=1 ", "5", "/config?saved=settings", "https://hooks.example/T0/x?k=1", 5},
        {"", "", "/config?saved=settings", "", 3},
        {"http://127.0.0.1:9/h", "0", "/config?saved=settings", "http://127.0.0.1:9/h", 3},
        {"ftp://files.example/", "2", "/config?alert=badurl#alerts", "http://127.0.0.1:9/h", 3},
        {"hooks.example/x", "2", "/config?alert=badurl#alerts", "http://127.0.0.1:9/h", 3},
        {"javascript:alert(1)", "2", "/config?alert=badurl#alerts", "http://127.0.0.1:9/h", 3},
    };
    for (const Case& c : cases) {
        const Fields fields{{"poll_seconds", "30"}, {"session_gap_sec", "90"}, {"alert_webhook_url", c.url},
                            {"alert_failed_polls", c.failedPolls}};
        EXPECT_EQ(front_.action("/config/settings", fields), c.wantLocation) << c.url;
        const Settings got = front_.stored().settings;
        EXPECT_EQ(got.AlertWebhookURL, c.wantURL) << c.url;
        EXPECT_EQ(got.AlertFailedPolls, c.wantFailedPolls) << c.url;
    }
    // After a refusal the field shows the stored address again, not the refused one.
    const std::string body = page("/config?alert=badurl");
    EXPECT_TRUE(Contains(body, "✗ Not saved — the webhook URL must start with http:// or https:// and name a host."));
    EXPECT_TRUE(Contains(body, R"~(name="alert_webhook_url" value="http://127.0.0.1:9/h")~"));
    EXPECT_TRUE(Contains(body, R"~(<input type="number" name="alert_failed_polls" min="1" value="3">)~"));
}

// "Send test alert" posts one message to the stored webhook at once and the
// page it leads to says whether it arrived: the status, or the failure.
TEST_F(ConfigPage, TestAlertSaysWhetherItWasDelivered) {
    // Each recorder answers with the status it is given, so one row sees a delivery and one an
    // answer that counts as a failure.
    WebhookRecorder accepting({204});
    WebhookRecorder failing({500});
    struct Case {
        std::string url;
        std::string wantNote;
    };
    // For the refused connection only the start of the note is compared, because the reason after
    // it comes from the system. With no address nothing is sent and the note says what to do
    // first.
    const Case cases[] = {
        {accepting.url(), "✓ Test alert: Delivered (HTTP 204)."},
        {failing.url(), "✗ Test alert: Not delivered: HTTP 500"},
        {refusedURL(), "✗ Test alert: Not delivered: "},
        {"", "✗ Test alert: Set a webhook URL and save the settings first."},
    };
    for (const Case& c : cases) {
        // Set directly in the store, so the row tests the sending alone and not the checks of the
        // settings form.
        ASSERT_TRUE(front_.store().UpdateSettings([&](Settings& s) {
            s.AlertWebhookURL = c.url;
            return Ok();
        }));
        // The redirect is the same whether the alert arrived or not, so the outcome has to be kept
        // by the server until the next page shows it.
        EXPECT_EQ(front_.action("/config/alerts/test", {}), "/config?alert=tested#alerts") << c.url;
        EXPECT_TRUE(Contains(page("/config?alert=tested"), c.wantNote)) << c.url;
        EXPECT_FALSE(Contains(page("/config"), "Test alert:")) << "the outcome shows on the redirect's page only";
    }
    // Counted after all rows, so this also shows that the later tests did not go to an earlier
    // address.
    ASSERT_EQ(accepting.Posts().size(), 1u);
    const std::string body = accepting.Posts()[0].body;
    // No station was named in this test, so the text carries the default name.
    EXPECT_TRUE(body.starts_with(R"({"event":"test","station":"Radiostation","at":")")) << body;
    EXPECT_TRUE(Contains(body, R"("text":"Radiostation: Sonarik test alert)")) << body;
    EXPECT_EQ(failing.Posts().size(), 1u) << "the test is sent once, not retried";
}

TEST_F(ConfigPage, NetworkFormKeepsThePortThatDoesNotReadAndAlwaysSaysSaved) {
    struct Case {
        Fields fields;
        int64_t port;
        bool lan;
    };
    // The rows run in order on one store. An empty or unreadable port keeps the 9100 of the first
    // row, while 70000 and 0 do read but lie outside 1 to 65535 and give the default 8777. Network
    // access follows its box each time and only "on" ticks it, so "true" counts as off. The last
    // row leaves the 443 that the page checks need.
    const Case cases[] = {
        {{{"port", "9100"}, {"lan_access", "on"}}, 9100, true},
        {{{"port", ""}}, 9100, false},
        {{{"port", "abc"}, {"lan_access", "on"}}, 9100, true},
        {{{"port", "70000"}}, 8777, false},
        {{{"port", "0"}, {"lan_access", "true"}}, 8777, false},
        {{{"port", "443"}}, 443, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(front_.action("/config/network", c.fields), "/config?net=ok") << FormBody(c.fields);
        const Settings got = front_.stored().settings;
        EXPECT_EQ(got.Port, c.port) << FormBody(c.fields);
        EXPECT_EQ(got.LANAccess, c.lan) << FormBody(c.fields);
    }
    const std::string body = page("/config?net=ok");
    EXPECT_TRUE(Contains(body, "✓ Saved. <b>Restart the app</b> for the new port / network setting to take effect."));
    EXPECT_TRUE(Contains(body, R"~(<input type="number" name="port" min="1" max="65535" value="443">)~"));
    // The firewall command is built from the stored port, so it must change together with the
    // field.
    EXPECT_TRUE(Contains(body, "<pre class=\"cmd\">sudo ufw allow 443/tcp</pre>"));
    EXPECT_FALSE(Contains(page(), "✓ Saved."));
}

TEST_F(ConfigPage, AFormWhoseSaveFailsSaysSoAndShowsTheStoredValue) {
    // Has to be saved before the directory below blocks the file, since the rows edit and delete
    // this stream.
    const std::string id = addStream("Kept", "pw");
    struct Case {
        const char* path;
        Fields fields;
        const char* notShown;  // what the form asked for
    };
    // Each row asks for a change that would be visible on the page. The deletion has no new text
    // to look for, so it is covered by the check that the stream is still listed.
    const Case cases[] = {
        {"/config/station/edit", {{"name", "New station name"}}, "New station name"},
        {"/config/stream/save", {{"id", id}, {"name", "Renamed stream"}, {"type", "icecast"}}, "Renamed stream"},
        {"/config/stream/save", {{"name", "Added stream"}, {"type", "icecast"}}, "Added stream"},
        {"/config/stream/delete", {{"id", id}}, nullptr},
        {"/config/settings", {{"poll_seconds", "77"}}, R"~(name="poll_seconds" value="77")~"},
        {"/config/network", {{"port", "9123"}}, "9123"},
        {"/config/password", {{"dashboard_user", "someone"}, {"dashboard_pass", "pw"}}, "someone"},
    };
    // Saving goes through this temporary name. A directory there cannot be opened as a file
    // whoever runs the test, whereas taking away write permission would not stop root.
    ASSERT_TRUE(MakeDirs(dir_ / "config.json.tmp"));  // in the way of every save, also for root
    for (const Case& c : cases) {
        EXPECT_EQ(front_.action(c.path, c.fields), "/config?save=err") << c.path;
        const std::string body = page("/config?save=err");
        EXPECT_TRUE(Contains(body, "✗ Not saved — the settings file could not be written.")) << c.path;
        // The page is drawn from the store's memory, so this also shows that a failed save is not
        // kept there: otherwise the page would show values that are lost at the next start.
        EXPECT_TRUE(Contains(body, "<td>Kept</td>")) << c.path;
        if (c.notShown) {
            EXPECT_FALSE(Contains(body, c.notShown)) << c.path;
        }
    }
    EXPECT_FALSE(Contains(page(), "✗ Not saved"));
}

TEST_F(ConfigPage, StationNameIsTrimmedAndShownEscaped) {
    front_.action("/config/station/edit", {{"name", "  Radio <Ünï> \"1\"  "}});
    auto stations = front_.stored().stations;
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].Name, "Radio <Ünï> \"1\"");
    EXPECT_TRUE(Contains(page(), R"~(<input name="name" value="Radio &lt;Ünï&gt; &#34;1&#34;" required>)~"));
    // Only blanks become an empty name. The form's required attribute is a check in the browser,
    // so a direct post still gets here and no default is put in its place.
    front_.action("/config/station/edit", {{"name", "   "}});
    EXPECT_EQ(front_.stored().stations[0].Name, "") << "stored as it comes";
}

TEST_F(ConfigPage, LoginGuardsTheConfigurationPagesOnly) {
    const auto none = httplib::Headers{};
    auto basic = [](const char* u, const char* p) {
        return httplib::Headers{httplib::make_basic_authentication_header(u, p)};
    };
    // No login exists yet, so the first one is set without credentials. The user name is trimmed,
    // the password is not, and the checks below rely on its outer spaces.
    EXPECT_EQ(front_.action("/config/password", {{"dashboard_user", " admin "}, {"dashboard_pass", " pa ss "}}),
              "/config?saved=access");
    // This copy is kept as the reference for the later steps, which compare the stored hash with
    // it and use its text as a password.
    Settings s = front_.stored().settings;
    EXPECT_EQ(s.DashboardUser, "admin");
    EXPECT_TRUE(IsStoredPasswordForm(s.DashboardPass));
    EXPECT_TRUE(VerifyPassword(s.DashboardPass, " pa ss ")) << "the password is not trimmed";

    auto asked = front_.get("/config", none);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 401);
    EXPECT_EQ(asked->get_header_value("WWW-Authenticate"), "Basic realm=\"Sonarik Config\"");
    EXPECT_EQ(asked->body, "unauthorized\n");
    // The login covers only the configuration unless the setting for all pages is on, which this
    // form did not ask for.
    EXPECT_EQ(front_.get("/sessions", none)->status, 200);
    EXPECT_EQ(front_.get("/listeners", none)->status, 200);
    // The same password without its outer spaces is another password.
    EXPECT_EQ(front_.get("/config", basic("admin", "pa ss"))->status, 401);
    EXPECT_EQ(front_.get("/config", basic("admin", " pa ss "))->status, 200);
    // An action without the login changes nothing.
    auto refused = front_.post("/config/stream/save", {{"name", "x"}, {"host", "h"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // The 401 must come before the form is acted on; a status check alone would not show a stream
    // that was saved anyway.
    EXPECT_TRUE(front_.stored().streams.empty());

    // Same user, empty password field: the password stays.
    front_.action("/config/password", {{"dashboard_user", "admin"}, {"dashboard_pass", ""}}, basic("admin", " pa ss "));
    // Compared as text: the same stored form means the password was left alone and not hashed a
    // second time.
    EXPECT_EQ(front_.stored().settings.DashboardPass, s.DashboardPass);
    const std::string body = front_.get("/config", basic("admin", " pa ss "))->body;
    EXPECT_TRUE(Contains(body, R"~(<input name="dashboard_user" value="admin" autocomplete="off">)~"));
    EXPECT_TRUE(Contains(body, R"~(<input type="password" name="dashboard_pass" value="" autocomplete="new-password">)~"));
    EXPECT_FALSE(Contains(body, s.DashboardPass));

    // A typed password that looks like a stored hash is hashed like any other.
    const std::string hashLike = s.DashboardPass;
    // Sent under the old login, which is valid until this save. Stored as typed, the text would
    // simply be the hash of the old password again, and the typed one would not work.
    front_.action("/config/password", {{"dashboard_user", "admin"}, {"dashboard_pass", hashLike}},
                  basic("admin", " pa ss "));
    const std::string stored = front_.stored().settings.DashboardPass;
    EXPECT_NE(stored, hashLike);
    // Only a fresh hash of the whole typed text can pass here, and from now on that text is the
    // password for the requests below.
    EXPECT_TRUE(VerifyPassword(stored, hashLike));
    EXPECT_EQ(front_.get("/config", basic("admin", hashLike.c_str()))->status, 200);

    // Both empty: no login any more.
    front_.action("/config/password", {{"dashboard_user", ""}, {"dashboard_pass", ""}}, basic("admin", hashLike.c_str()));
    s = front_.stored().settings;
    // An empty password means "keep" while a user is named; with the user empty too it means no
    // login, and the page opens without credentials.
    EXPECT_EQ(s.DashboardUser, "");
    EXPECT_EQ(s.DashboardPass, "");
    EXPECT_EQ(front_.get("/config", none)->status, 200);
}

TEST_F(ConfigPage, ANewStreamFormHasTheDefaults) {
    // An unknown edit ID falls back to the form for a new stream, so both addresses must give the
    // same defaults and no way to cancel an edit.
    for (const char* path : {"/config", "/config?edit=unknown"}) {
        const std::string body = page(path);
        EXPECT_TRUE(Contains(body, "<h2 id=\"streamform\">Add stream</h2>")) << path;
        EXPECT_TRUE(Contains(body, R"~(<input type="number" name="port" value="8000">)~")) << path;
        EXPECT_TRUE(Contains(body, R"~(<input type="number" name="sid" value="1">)~")) << path;
        EXPECT_TRUE(Contains(body, R"~(<input name="admin_user" value="admin">)~")) << path;
        EXPECT_TRUE(Contains(body, R"~(<input type="checkbox" name="enabled" checked> Enabled)~")) << path;
        EXPECT_TRUE(Contains(body, R"~(<input type="checkbox" name="tls"> TLS)~")) << path;
        // Cut down to this one select, so a choice marked in some other list of the page cannot
        // disturb the check. If the select were missing, substr would throw and the test would
        // fail.
        const std::string typeSelect = body.substr(body.find("<select name=\"type\">"));
        EXPECT_FALSE(Contains(typeSelect.substr(0, typeSelect.find("</select>")), " selected>"))
            << path << ": no type preselected";
        EXPECT_FALSE(Contains(body, "Cancel / New")) << path;
    }
    const std::string id = addStream("Main", "pw");
    const std::string body = page("/config?edit=" + id);
    // The counterpart of the check above: once a stream is edited, its own type is the marked one.
    EXPECT_TRUE(Contains(body, R"~(<option value="icecast" selected>Icecast</option>)~"));
    EXPECT_TRUE(Contains(body, "<tr><td>Main</td><td>icecast</td><td>radio.example:8000</td><td>/live</td><td>yes</td>"));
    EXPECT_TRUE(Contains(body, "<a class=\"btn edit\" href=\"/config?edit=" + id + "#streamform\">Edit</a>"));
    EXPECT_TRUE(Contains(body, "<a class=\"btn test\" href=\"/diag?stream=" + id + "\">Test</a>"));
    EXPECT_TRUE(body.ends_with("</main></body></html>\n"));
    // A reload would throw away what is being typed into the forms.
    EXPECT_EQ(body.find("http-equiv=\"refresh\""), std::string::npos) << "the page does not reload itself";
    EXPECT_TRUE(Contains(body, R"~(<a href="/config" class="on">Config</a>)~"));
}

TEST_F(ConfigPage, GeoPanelAndUpdateNow) {
    // The fake starts with nothing loaded and no failure, so this is the panel of a fresh
    // installation, with a dash in place of a date.
    std::string body = page();
    EXPECT_TRUE(Contains(body, R"~(<span class="n">None</span><span class="l">status</span>)~"));
    EXPECT_TRUE(Contains(body, R"~(<span class="n">Manual</span><span class="l">your own CSV in data/</span>)~"));
    EXPECT_TRUE(Contains(body, R"~(<span class="n">—</span><span class="l">last updated</span>)~"));
    EXPECT_TRUE(Contains(body, "refreshes it every <b>30</b> days"));

    // This copy is changed and saved again further down, and it is also what the recorded
    // addresses are compared with.
    Settings s = front_.store().GetSettings();
    s.GeoURL = "https://geo.example/{YYYY}-{MM}.csv";
    ASSERT_TRUE(front_.store().SetSettings(s));
    geo_.updateSucceeds = false;
    // The fake refuses the update but has no failure recorded yet, so the page has only its
    // general note and the panel stays silent about the reason.
    EXPECT_EQ(front_.action("/config/geo/update", {}), "/config?geo=err");
    EXPECT_TRUE(Contains(page("/config?geo=err"), "✗ Update failed — check internet access and the URL below."));
    // The panel says why and when the next try comes, not just "None".
    EXPECT_FALSE(Contains(page(), "Last download failed"));
    // 1714559400 is 10:30 UTC; the offset of 7200 seconds makes it 12:30. The page must use the
    // offset inside the instant, not the zone of the machine that runs the test. The next try is
    // 86400 seconds later, so the same time a day on.
    geo_.failure = {Instant::FromUnix(1714559400, 0, 7200), "GET https://geo.example/2024-05.csv: HTTP 404"};
    geo_.nextRound = Instant::FromUnix(1714559400 + 86400, 0, 7200);
    EXPECT_TRUE(Contains(page(), "Last download failed at 2024-05-01 12:30: GET https://geo.example/2024-05.csv: "
                                 "HTTP 404. Next try: 2024-05-02 12:30.</div>"))
        << page();
    // The planned time is still set in the fake, but without automatic updates it must not be
    // announced.
    s.GeoAutoUpdate = false;
    ASSERT_TRUE(front_.store().SetSettings(s));
    EXPECT_TRUE(Contains(page(), "HTTP 404. Automatic updates are off.</div>"));
    geo_.failure = {};
    geo_.updateSucceeds = true;
    EXPECT_EQ(front_.action("/config/geo/update", {}), "/config?geo=ok");
    // Both requests are recorded, the refused one too, and each got the address as stored: the
    // year and month placeholders are not filled in by the page.
    EXPECT_EQ(geo_.updates, (std::vector<std::string>{s.GeoURL, s.GeoURL}));

    body = page("/config?geo=ok");
    EXPECT_TRUE(Contains(body, "✓ Geo database updated."));
    EXPECT_TRUE(Contains(body, R"~(<span class="n">Loaded</span><span class="l">status · geo-auto.csv · country</span>)~"));
    EXPECT_TRUE(Contains(body, R"~(<span class="n">Auto</span><span class="l">managed by app</span>)~"));
    EXPECT_TRUE(Contains(body, R"~(<span class="n">2024-05-01 12:30</span><span class="l">last updated</span>)~"))
        << "in the instant's own zone";
    // Source and level are read from the geo object each time the page is drawn, so the change
    // shows without a new update. The file name comes from outside and has to be escaped.
    geo_.city = true;
    geo_.source = "my <own>.csv";
    EXPECT_TRUE(Contains(page(), "status · my &lt;own&gt;.csv · city"));
}

TEST_F(ConfigPage, RunAtLoginPanelFollowsTheQueryAndTheEntry) {
    struct Case {
        const char* query;
        const char* note;
    };
    const Case cases[] = {
        {"svcok", "✓ Installed — Sonarik will start automatically (hidden) at your next login."},
        {"svcdel", "✓ Removed from startup."},
        {"svcerr", "✗ Action failed. Check <b>data/sonarik.log</b>."},
    };
    // The note follows the query alone. Nothing is installed at this point, which is why the panel
    // below still says Off.
    for (const Case& c : cases) EXPECT_TRUE(Contains(page(std::string("/config?svc=") + c.query), c.note)) << c.query;
    std::string body = page();
    EXPECT_TRUE(Contains(body, R"~(<span class="n">Off</span><span class="l">auto-start at login</span>)~"));
    EXPECT_TRUE(Contains(body, R"~(<form method="post" action="/config/service/install">)~"));
    EXPECT_FALSE(Contains(body, "✓ Installed"));

    // The panel looks for the entry below the test's own home directory. The folder has to exist
    // before the file can be written into it.
    ASSERT_TRUE(MakeDirs(home_.path() + "/.config/autostart"));
    ASSERT_TRUE(WriteFileAtomic(home_.autostartEntry(), "[Desktop Entry]\n"));
    body = page();
    // The entry's presence decides the state, not its content: a bare section line is enough, and
    // the button turns from installing to removing.
    EXPECT_TRUE(Contains(body, R"~(<span class="n">Enabled</span><span class="l">auto-start at login</span>)~"));
    EXPECT_TRUE(Contains(body, R"~(<form method="post" action="/config/service/uninstall"><button type="submit" class="danger">Remove from startup</button></form>)~"));
}

TEST_F(ConfigPage, ActionsAnswerOnlyPostFromThisSite) {
    const std::string id = addStream("Keep", "pw");
    auto viaGet = front_.get("/config/stream/delete?id=" + id);
    ASSERT_TRUE(viaGet);
    // A GET with a real ID must do nothing, because links can be followed or fetched ahead without
    // anyone asking for a deletion.
    EXPECT_EQ(viaGet->status, 405);
    EXPECT_EQ(viaGet->get_header_value("Allow"), "POST");
    // Each header is sent alone, so either of them is enough for a refusal; a browser may send
    // only one.
    for (const httplib::Headers& h : {httplib::Headers{{"Sec-Fetch-Site", "cross-site"}},
                                      httplib::Headers{{"Origin", "http://evil.example"}}}) {
        auto res = front_.post("/config/stream/delete", {{"id", id}}, h);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403);
    }
    // Checked once for all three refused requests, before the accepted one removes the stream.
    EXPECT_EQ(front_.stored().streams.size(), 1u);
    // The page's own origin passes.
    const std::string origin = "http://127.0.0.1:" + std::to_string(front_.port());
    // The origin includes the port, which differs from run to run, so it is put together from the
    // port the server really has.
    EXPECT_EQ(front_.action("/config/stream/delete", {{"id", id}}, {{"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}}),
              "/config?saved=deleted");
    EXPECT_TRUE(front_.stored().streams.empty());
}

TEST_F(ConfigPage, HugeOrBinaryFormBodiesGetAClearRefusal) {
    const std::string before = *ReadFile(dir_.path() + "/config.json");
    // The bytes hold a NUL, so the length is taken from the array, less its closing NUL; a string
    // made from the pointer alone would end after the invalid bytes.
    static const char kBinary[] = "name=\xff\xfe\x00\x01zz&host=h";
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // Size is answered with 413 and content with 400. The first body passes the limit only by the
    // text around its x's. In %C3%28 the first byte announces a second one that 28 cannot be, and
    // FF does not occur in UTF-8 at all. Field names are held to the same rule as values.
    const Case cases[] = {
        {"a body over the form limit", "name=" + std::string(kMaxFormBytes, 'x') + "&host=h", 413},
        {"a body of 8 MiB", std::string(8 << 20, 'a'), 413},
        {"raw binary bytes", std::string(kBinary, sizeof kBinary - 1), 400},
        {"an escaped NUL", "name=a%00b&host=h", 400},
        {"an escaped invalid UTF-8 sequence", "name=%C3%28&host=h", 400},
        {"a field name that is not text", "na%FFme=x", 400},
    };
    for (const Case& c : cases) {
        // Posted through the client directly, because these bodies have to reach the server byte
        // for byte and not encoded from a list of fields.
        auto res = front_.client().Post("/config/stream/save", c.body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.what;
    }
    EXPECT_EQ(*ReadFile(dir_.path() + "/config.json"), before) << "nothing was saved";
    // A body refused halfway must not leave the server stuck or closed for the next request.
    EXPECT_EQ(page().empty(), false) << "the server still answers";
    // Tabs and line breaks are text.
    front_.action("/config/station/edit", {{"name", "a\tb\r\nc"}});
    EXPECT_EQ(front_.stored().stations[0].Name, "a\tb\r\nc");
}

TEST(FormFields, WholeNumbersAndUrlMsg) {
    struct Case {
        const char* in;
        std::optional<int64_t> want;
    };
    // One sign at most, then digits to the end of the text; blanks around it are not skipped, so
    // callers trim first if they want that. A value one past the largest gives no number and does
    // not wrap or stop at the limit, while the smallest one is still read. An empty result differs
    // from 0, which lets the network form keep its port.
    const Case cases[] = {{"0", 0},       {"42", 42},        {"-7", -7},          {"+8", 8},
                          {"", {}},       {" 5", {}},        {"5 ", {}},          {"5a", {}},
                          {"+-5", {}},    {"++5", {}},       {"-", {}},           {"0x10", {}},
                          {"1e3", {}},    {"9223372036854775807", INT64_MAX},     {"9223372036854775808", {}},
                          {"-9223372036854775808", INT64_MIN}};
    for (const Case& c : cases) EXPECT_EQ(ParseWhole(c.in), c.want) << '"' << c.in << '"';

    // Letters, digits and - . _ ~ stay as they are, and other bytes become % and two capital hex
    // digits. A space is %20, not a plus sign, and a real plus is %2B, so the two cannot be
    // confused when read back.
    EXPECT_EQ(urlMsg("No database found: no .db files found under /tmp/a b"),
              "No%20database%20found%3A%20no%20.db%20files%20found%20under%20%2Ftmp%2Fa%20b");
    EXPECT_EQ(urlMsg("a+b & c~_-."), "a%2Bb%20%26%20c~_-.");
    // Encoding works on bytes, not characters: the tick takes three and the ü two.
    EXPECT_EQ(urlMsg("✓ ü"), "%E2%9C%93%20%C3%BC");
}

}  // namespace
}  // namespace sonarik::web
