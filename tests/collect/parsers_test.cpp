// The decoders of the servers' answers: real icecast2 2.4.4 and Icecast 2.5
// answers captured on this machine, and SHOUTcast pages in the servers' own
// upper-case XML.
#include <string>

#include <gtest/gtest.h>

#include "collect/fake_server.h"
#include "collect/icecast_fixtures.h"
#include "collect/icecast.h"
#include "collect/shoutcast.h"

namespace sonarik::collect {
namespace {

using sonarik::testing::Icecast25Fixture;
using sonarik::testing::IcecastFixture;

// The expected values belong to the captured file: taking a new capture means changing IDs,
// addresses and seconds here as well.
TEST(IcecastListclients, DecodesRealAnswer) {
    auto r = parseIceStats(IcecastFixture("listclients.xml"));
    ASSERT_TRUE(r) << r.error().message();
    // The sizes are asserted before any element is indexed, since going on after a wrong size
    // would read past the end.
    ASSERT_EQ(r->Source.size(), 1u);
    const IceSource& s = r->Source[0];
    EXPECT_EQ(s.Mount, "/live");
    EXPECT_EQ(s.Listeners, 4);
    ASSERT_EQ(s.Listener.size(), 4u);
    EXPECT_EQ(s.Listener[0].ID, "13");
    // Icecast 2.4.4 sends the ID as an element only. The 2.5 listing has it as an attribute too,
    // so there both fields are filled.
    EXPECT_EQ(s.Listener[0].IDAttr, "");
    EXPECT_EQ(s.Listener[0].IP, "127.0.0.2");
    EXPECT_EQ(s.Listener[0].UserAgent, "VLC/3.0.18 LibVLC/3.0.18");
    EXPECT_EQ(s.Listener[0].Connected, 9);
    EXPECT_EQ(s.Listener[2].UserAgent, "WinampMPEG/5.66, Ultravox/2.1");
    EXPECT_EQ(s.Listener[3].ID, "21");
    EXPECT_EQ(s.Listener[3].Connected, 3);
}

TEST(IcecastListclients, DecodesEscapedAgent) {
    auto r = parseIceStats(IcecastFixture("escaped-chars/listclients.xml"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->Source.size(), 1u);
    ASSERT_EQ(r->Source[0].Listener.size(), 1u);
    // The XML escapes are undone by the decoder. The literal is split so that the letters c and d
    // do not become part of the hex escapes before them.
    EXPECT_EQ(r->Source[0].Listener[0].UserAgent,
              "Agent \"quoted\" & <angle> \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9/1.0");
}

// The two kinds of error page end differently: the HTML page fails to decode, while the XML one
// decodes into an answer without sources. A caller therefore cannot learn of a refused mount from
// a decoding failure alone.
TEST(IcecastListclients, ErrorPagesDoNotDecodeAsListeners) {
    EXPECT_FALSE(parseIceStats(IcecastFixture("listclients-401.html")));
    // Icecast's 400 page is well-formed XML without sources.
    auto r = parseIceStats(IcecastFixture("listclients-nomount.xml"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Source.empty());
}

// The number rules are tested on the listener count. Element names match whatever their case, as
// both "Listeners" and "listeners" are read.
TEST(IcecastListclients, IntegerRules) {
    struct Case {
        std::string name, xml;
        bool ok;
        // A value of -1 means that no source at all is expected, which differs from a source with
        // a count of 0.
        int64_t listeners;
    };
    // A number that cannot be read fails the whole answer rather than leaving a 0, which would
    // look like an empty stream. Empty elements do read as 0. Sources count only as direct
    // children of the root, whatever the root is called.
    const Case cases[] = {
        {"empty element reads as 0", "<icestats><source mount=\"/a\"><Listeners></Listeners></source></icestats>", true, 0},
        {"blanks around the number", "<icestats><source mount=\"/a\"><Listeners> 7 </Listeners></source></icestats>", true, 7},
        {"not a number fails the answer", "<icestats><source mount=\"/a\"><Listeners>many</Listeners></source></icestats>", false, 0},
        {"the last of two elements counts", "<icestats><source><listeners>1</listeners><listeners>2</listeners></source></icestats>", true, 2},
        {"root element name is not checked", "<other><source><listeners>3</listeners></source></other>", true, 3},
        {"sources below the root's children are not read", "<a><b><source><listeners>3</listeners></source></b></a>", true, -1},
    };
    for (const Case& c : cases) {
        auto r = parseIceStats(c.xml);
        ASSERT_EQ(r.has_value(), c.ok) << c.name;
        // A failed result holds no value to look into.
        if (!c.ok) continue;
        if (c.listeners < 0) {
            EXPECT_TRUE(r->Source.empty()) << c.name;
        } else {
            ASSERT_EQ(r->Source.size(), 1u) << c.name;
            EXPECT_EQ(r->Source[0].Listeners, c.listeners) << c.name;
        }
    }
}

// Icecast spreads the bitrate over several fields, and which of them is filled depends on the
// mount and the version. Each is therefore checked by itself, including those that must stay 0.
TEST(IcecastAdminStats, DecodesRealAnswerWithBothMounts) {
    auto r = parseIceAdminStats(IcecastFixture("stats.xml"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->Source.size(), 2u);
    const IceAdminSource& mp3 = r->Source[0];
    EXPECT_EQ(mp3.Mount, "/live");
    EXPECT_EQ(mp3.Peak, 0);  // Icecast 2.4 sends no peak_listeners...
    EXPECT_EQ(mp3.ListenerPeak, 4);  // ...but listener_peak
    EXPECT_EQ(mp3.Bitrate, 0);
    EXPECT_EQ(mp3.IceBR, 64);
    EXPECT_EQ(mp3.AudioInfo, "ice-samplerate=44100;ice-bitrate=64;ice-channels=1");
    EXPECT_EQ(mp3.Title, "Sine 440 Hz on /live");
    const IceAdminSource& ogg = r->Source[1];
    EXPECT_EQ(ogg.Mount, "/live.ogg");
    // The same rate in two units: 48000 bits per second here and 48 kilobits in the next field.
    // Code choosing between them has to convert.
    EXPECT_EQ(ogg.AudioBR, 48000);
    EXPECT_EQ(ogg.IceBR, 48);
    EXPECT_EQ(ogg.ListenerPeak, 1);
}

TEST(IcecastAdminStats, DecodesEscapedTitle) {
    auto r = parseIceAdminStats(IcecastFixture("escaped-chars/stats.xml"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->Source.size(), 1u);
    // XML decoding removes one level of escaping only. The source client had already escaped its
    // dash, so "&#8211;" is still there as text; parseIceStatus gives the same title with a real
    // dash.
    EXPECT_EQ(r->Source[0].Title, "Mot\xC3\xB6rhead &#8211; Ace of Spades & \"More\" <live>");
}

// One document is decoded into two views, Listeners and Stats, with the sources in the same order
// in both: index 0 is /live and index 1 is /live.ogg in each.
TEST(IcecastListing, DecodesEveryMountsListenersAndStatisticsOfA25Server) {
    auto r = parseIceListing(Icecast25Fixture("two-mounts/stats-show-listeners.xml"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ServerID, "Icecast 2.4.999.2");  // what 2.5.0-rc2 calls itself
    ASSERT_EQ(r->Listeners.Source.size(), 2u);
    ASSERT_EQ(r->Stats.Source.size(), 2u);

    const IceSource& mp3 = r->Listeners.Source[0];
    EXPECT_EQ(mp3.Mount, "/live");
    EXPECT_EQ(mp3.Listeners, 4);  // not the geoip block's listeners nested deeper
    ASSERT_EQ(mp3.Listener.size(), 4u);
    EXPECT_EQ(mp3.Listener[0].ID, "10");
    // The 2.5 listing carries the ID twice, as an element and as an attribute, and both are kept.
    EXPECT_EQ(mp3.Listener[0].IDAttr, "10");
    EXPECT_EQ(mp3.Listener[0].IP, "127.0.0.2");
    EXPECT_EQ(mp3.Listener[0].UserAgent, "VLC/3.0.18 LibVLC/3.0.18");
    EXPECT_EQ(mp3.Listener[0].Connected, 3);
    EXPECT_EQ(mp3.Listener[3].UserAgent, "WinampMPEG/5.66, Ultravox/2.1");
    const IceAdminSource& mp3Stats = r->Stats.Source[0];
    EXPECT_EQ(mp3Stats.Mount, "/live");
    EXPECT_EQ(mp3Stats.ListenerPeak, 4);
    EXPECT_EQ(mp3Stats.Bitrate, 0);  // 2.5 makes no ice-bitrate element of the audio info either
    EXPECT_EQ(mp3Stats.IceBR, 0);
    // With the two fields above at 0, this text is the one place among those checked that holds
    // the mount's 64 kbit/s.
    EXPECT_EQ(mp3Stats.AudioInfo, "ice-samplerate=44100;ice-bitrate=64;ice-channels=1");
    EXPECT_EQ(mp3Stats.Title, "Sine 440 Hz on /live");  // the source's own, not its playlist's

    const IceSource& ogg = r->Listeners.Source[1];
    EXPECT_EQ(ogg.Mount, "/live.ogg");
    ASSERT_EQ(ogg.Listener.size(), 1u);
    EXPECT_EQ(ogg.Listener[0].ID, "17");
    EXPECT_EQ(ogg.Listener[0].UserAgent, "Lavf/59.27.100");
    EXPECT_EQ(r->Stats.Source[1].AudioBR, 48000);
    EXPECT_EQ(r->Stats.Source[1].Title, "Sine /live.ogg");
}

// One mount must still give a list of sources, with one entry in each view. The second answer
// sends escaped text through the same decoder.
TEST(IcecastListing, DecodesOneMountAndSpecialCharacters) {
    auto one = parseIceListing(Icecast25Fixture("one-mount/stats-show-listeners.xml"));
    ASSERT_TRUE(one) << one.error().message();
    ASSERT_EQ(one->Listeners.Source.size(), 1u);
    EXPECT_EQ(one->Listeners.Source[0].Listeners, 2);
    ASSERT_EQ(one->Listeners.Source[0].Listener.size(), 2u);
    EXPECT_EQ(one->Listeners.Source[0].Listener[1].IP, "127.0.0.2");
    EXPECT_EQ(one->Stats.Source[0].ListenerPeak, 2);

    auto special = parseIceListing(Icecast25Fixture("escaped-chars/stats-show-listeners.xml"));
    ASSERT_TRUE(special) << special.error().message();
    ASSERT_EQ(special->Listeners.Source.size(), 1u);
    ASSERT_EQ(special->Listeners.Source[0].Listener.size(), 1u);
    EXPECT_EQ(special->Listeners.Source[0].Listener[0].UserAgent,
              "Agent \"quoted\" & <angle> \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9/1.0");
    // As in the plain statistics, the entity written by the source client survives the XML
    // decoding.
    EXPECT_EQ(special->Stats.Source[0].Title, "Mot\xC3\xB6rhead &#8211; Ace of Spades & \"More\" <live>");
}

// The answer decodes without an error although it lacks the listeners, so success alone does not
// show that a server lists them. The server's name and the empty lists have to be looked at.
TEST(IcecastListing, Icecast244AnswersWithStatisticsAlone) {
    auto r = parseIceListing(Icecast25Fixture("ice244-scenario/stats-show-listeners.xml"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ServerID, "Icecast 2.4.4");
    ASSERT_EQ(r->Listeners.Source.size(), 2u);
    // Five counted and none listed: together with the name 2.4.4 this is what makes listsListeners
    // say no.
    EXPECT_EQ(r->Listeners.Source[0].Listeners, 5);
    EXPECT_TRUE(r->Listeners.Source[0].Listener.empty());
    // 2.4.4 sends the bitrate as an element of its own, where the 2.5 listing leaves this field at
    // 0.
    EXPECT_EQ(r->Stats.Source[0].IceBR, 64);
}

// Icecast writes "source" as an array for several mounts and as a bare object for one. Both come
// back as a list, so callers need not tell them apart.
TEST(IcecastStatus, DecodesListAndSingleSource) {
    auto list = parseIceStatus(IcecastFixture("status-json.json"));
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].listenURL, "http://127.0.0.1:18000/live");
    ASSERT_FALSE((*list)[0].songCandidates.empty());
    // The title stands first among the candidates, ahead of the other names a source may give.
    EXPECT_EQ((*list)[0].songCandidates[0], "Sine 440 Hz on /live");
    EXPECT_FALSE((*list)[0].hasBitrate);  // Icecast 2.4 sends "bitrate" only when the source announced one

    auto one = parseIceStatus(IcecastFixture("one-mount/status-json.json"));
    ASSERT_TRUE(one) << one.error().message();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].listenURL, "http://127.0.0.1:18001/live");

    auto special = parseIceStatus(IcecastFixture("escaped-chars/status-json.json"));
    ASSERT_TRUE(special);
    ASSERT_EQ(special->size(), 1u);
    EXPECT_EQ((*special)[0].songCandidates[0], "Mot\xC3\xB6rhead \xE2\x80\x93 Ace of Spades & \"More\" <live>");
}

// Tells an answer with nothing on air from one that is no status answer. A missing or odd "source"
// gives success with no sources, while a top level or an "icestats" of the wrong type is a
// failure.
TEST(IcecastStatus, Shapes) {
    struct Case {
        std::string name, json;
        bool ok;
        size_t sources;
    };
    // One entry that is not an object discards the whole list: [{},1] gives 0 sources, not 1.
    // Bytes that are not UTF-8 are repaired inside a title, but they do not turn HTML into JSON.
    const Case cases[] = {
        {"no icestats", "{}", true, 0},
        {"no source", "{\"icestats\":{\"admin\":\"x\"}}", true, 0},
        {"source not an object", "{\"icestats\":{\"source\":42}}", true, 0},
        {"list with a non-object", "{\"icestats\":{\"source\":[{},1]}}", true, 0},
        {"icestats not an object", "{\"icestats\":[]}", false, 0},
        {"not JSON", "<html>", false, 0},
        {"not JSON, nor UTF-8", "<html>\xff\x01\xc0</html>", false, 0},
        {"top level not an object", "[1]", false, 0},
        {"a source's title not UTF-8", "{\"icestats\":{\"source\":{\"title\":\"t\xff\"}}}", true, 1},
        {"keys matched without case", "{\"IceStats\":{\"Source\":{\"title\":\"t\"}}}", true, 1},
    };
    for (const Case& c : cases) {
        auto r = parseIceStatus(c.json);
        ASSERT_EQ(r.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(r->size(), c.sources) << c.name;
        }
    }
}

// Candidates that are empty or not text are left out. The empty title and the number 5 are
// skipped, so "Name" from server_name is the only one left.
TEST(IcecastStatus, SongCandidatesAndBitrate) {
    auto r = parseIceStatus(
        "{\"icestats\":{\"source\":{\"title\":\"\",\"yp_currently_playing\":5,\"server_name\":\"Name\","
        "\"bitrate\":128.9}}}");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    ASSERT_EQ((*r)[0].songCandidates.size(), 1u);
    EXPECT_EQ((*r)[0].songCandidates[0], "Name");
    EXPECT_TRUE((*r)[0].hasBitrate);
    // The fraction is cut off, not rounded: 128.9 gives 128.
    EXPECT_EQ((*r)[0].bitrate, 128);

    auto text = parseIceStatus("{\"icestats\":{\"source\":{\"bitrate\":\"128\"}}}");
    ASSERT_TRUE(text);
    // A bitrate sent as text is ignored here without failing the answer, whereas
    // parseScPublicStats reads "128" as a number.
    EXPECT_FALSE((*text)[0].hasBitrate);
}

// A real answer of icecast2 2.4.4 whose source client sent its title escaped for HTML.
TEST(IcecastStatus, TitlesEscapedBySourceClientsAreDecodedOnce) {
    // Opened in binary so that the bytes reach the parser as they were captured.
    std::ifstream in(std::string(SONARIK_SOURCE_DIR) +
                         "/tests/collect/fixtures/icecast-2.4.4/escaped-chars/status-json.json",
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream body;
    body << in.rdbuf();
    auto r = parseIceStatus(body.str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    ASSERT_FALSE((*r)[0].songCandidates.empty());
    EXPECT_EQ((*r)[0].songCandidates[0], "Mot\xC3\xB6rhead \xE2\x80\x93 Ace of Spades & \"More\" <live>");

    // Decimal and hexadecimal references are both decoded, in a single pass: "&amp;amp;" becomes
    // "&amp;" and stops there. A second pass would turn it into a bare "&" and alter titles that
    // really contain such text.
    auto sc = parseScPublicStats(R"~({"songtitle":"Bj&#246;rk &#8211; J&#xF3;ga &amp;amp; more"})~");
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->SongTitle, "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga &amp; more");
}

// Both versions go through one decoder and must give the same figures. The forwarded address is
// checked for version 2 only.
TEST(ShoutcastAdmin, DecodesV2AndV1Pages) {
    testing::ShoutcastConfig cfg;
    // Blanks at both ends and markup characters show that the title comes back exactly as it was
    // set: unescaped, but not trimmed. Trimming is not the decoder's work.
    cfg.title = "  Rock & Roll <Live>  ";
    for (int version : {2, 1}) {
        cfg.version = version;
        auto r = parseScServer(testing::shoutcastAdminXML(cfg, true, true));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->CurrentListeners, 2);
        EXPECT_EQ(r->PeakListeners, 5);
        EXPECT_EQ(r->StreamStatus, 1);
        EXPECT_EQ(r->BitRate, 128);
        EXPECT_EQ(r->SongTitle, "  Rock & Roll <Live>  ");
        ASSERT_EQ(r->Listeners.size(), 2u);
        EXPECT_EQ(r->Listeners[0].Hostname, "203.0.113.9");
        EXPECT_EQ(r->Listeners[0].UserAgent, "VLC/3.0.18");
        EXPECT_EQ(r->Listeners[0].ConnectTime, 120);
        EXPECT_EQ(r->Listeners[0].UID, "77");
        // A listener without a UID is kept with an empty one, so code that builds on the UID has
        // to expect that.
        EXPECT_EQ(r->Listeners[1].UID, "");
        if (version == 2) {
            EXPECT_EQ(r->Listeners[1].XFF, "192.0.2.1, 10.0.0.1");
        }
    }
}

TEST(ShoutcastAdmin, BareAmpersandInTitleIsKept) {
    // SHOUTcast v1 writes titles into its XML without escaping them.
    auto r = parseScServer(
        "<?xml version=\"1.0\" standalone=\"yes\" ?><SHOUTCASTSERVER><CURRENTLISTENERS>1</CURRENTLISTENERS>"
        "<SONGTITLE>Simon & Garfunkel - Cecilia &nbsp;</SONGTITLE></SHOUTCASTSERVER>");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->SongTitle, "Simon & Garfunkel - Cecilia &nbsp;");
}

// Each failure must say what went wrong, so a part of the message is checked and not just the
// missing value. "128k" must not be read as 128, and an encoding that is not supported is named.
TEST(ShoutcastAdmin, FailuresAreReported) {
    struct Case {
        std::string name, body, want;
    };
    // The answer cut short already holds a readable listener count, yet it fails as a whole;
    // figures from half an answer are not passed on.
    const Case cases[] = {
        {"plain text", "Invalid password", "xml:"},
        {"not a number", "<SHOUTCASTSERVER><BITRATE>128k</BITRATE></SHOUTCASTSERVER>", "is not an integer"},
        {"declared Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><SHOUTCASTSERVER/>", "ISO-8859-1"},
        {"not XML, nor UTF-8", "\xff\xfe Invalid\x01 password \xc0", "xml:"},
        {"cut short", "<SHOUTCASTSERVER><CURRENTLISTENERS>1</CURRENTLISTENERS><LISTENERS><LISTENER>", "xml:"},
        {"empty", "", "xml:"},
    };
    for (const Case& c : cases) {
        auto r = parseScServer(c.body);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message().find(c.want), std::string::npos) << c.name << ": " << r.error().message();
    }
}

// SHOUTcast sends numbers both bare and as text, so both are read, and empty text and null count
// as 0. Anything else fails the answer: a fraction is refused here, while parseIceStatus cuts it
// off.
TEST(ShoutcastPublicStats, ReadsNumbersAndNumericText) {
    struct Case {
        std::string name, json;
        bool ok;
        int64_t bitrate;
    };
    const Case cases[] = {
        {"number", "{\"bitrate\":128}", true, 128},
        {"text as SHOUTcast 2 sends it", "{\"bitrate\":\"128\"}", true, 128},
        {"empty text", "{\"bitrate\":\"\"}", true, 0},
        {"null", "{\"bitrate\":null}", true, 0},
        {"text that is not a number", "{\"bitrate\":\"fast\"}", false, 0},
        {"fraction", "{\"bitrate\":128.5}", false, 0},
        {"boolean", "{\"bitrate\":true}", false, 0},
        {"key in another case", "{\"BitRate\":96}", true, 96},
    };
    for (const Case& c : cases) {
        auto r = parseScPublicStats(c.json);
        ASSERT_EQ(r.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(r->Bitrate, c.bitrate) << c.name;
        }
    }
    // Mixes numbers and numeric text in one answer, with an unknown key holding an array, which
    // must be passed over. The title keeps its blanks.
    auto full = parseScPublicStats(
        "{\"currentlisteners\":3,\"peaklisteners\":\"9\",\"streamstatus\":1,\"songtitle\":\" A - B \",\"x\":[1]}");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->CurrentListeners, 3);
    EXPECT_EQ(full->PeakListeners, 9);
    EXPECT_EQ(full->StreamStatus, 1);
    EXPECT_EQ(full->SongTitle, " A - B ");
    // A title of the wrong type fails the whole answer, unlike in the Icecast status, where it is
    // only skipped as a candidate.
    EXPECT_FALSE(parseScPublicStats("{\"songtitle\":5}"));
    EXPECT_FALSE(parseScPublicStats("<html>"));
    EXPECT_FALSE(parseScPublicStats("<html>\xff\x01\xc0</html>"));
}

}  // namespace
}  // namespace sonarik::collect
