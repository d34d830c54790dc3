// normalizeXML: lenient reading of server XML and lower-case rewriting, and
// how its output fares in the strict decoders.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "collect/icecast.h"
#include "collect/shoutcast.h"
#include "collect/xml_normalize.h"
#include "collect/xml_dump.h"
#include "collect/xml_reader.h"

namespace sonarik::collect {
namespace {

// Each row compares the whole output byte for byte, so the table also fixes the written form: no
// declaration, double-quoted attribute values, and a start and an end tag even for an empty
// element (<b/> comes back as <b></b>). Known references are decoded before the text is escaped
// again, so &#246; and &#xF6; both end as the bytes C3 B6, while &nbsp; is left undecoded and only
// its ampersand becomes &amp;.
TEST(NormalizeXML, RewritesLeniently) {
    struct Case {
        std::string name, in, want;
    };
    // An end tag closes the open elements up to its match: in <r><a><b>x</a><c/></r>, </a> ends b
    // and then a, so c becomes a child of r. With no match, as for </zz>, everything open is
    // closed and the rest is dropped. For forbidden references, &#0; and &#1; vanish, while
    // surrogates and 1114112, one past the last code point, become U+FFFD.
    const Case cases[] = {
        {"SHOUTcast page: declaration dropped, tags lower case",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
         "<SHOUTCASTSERVER><CURRENTLISTENERS>3</CURRENTLISTENERS><SONGTITLE>A</SONGTITLE></SHOUTCASTSERVER>",
         "<shoutcastserver><currentlisteners>3</currentlisteners><songtitle>A</songtitle></shoutcastserver>"},
        {"mixed-case Icecast names and attributes", "<icestats><source MOUNT=\"/Live\"><Listeners>4</Listeners></source></icestats>",
         "<icestats><source mount=\"/Live\"><listeners>4</listeners></source></icestats>"},
        {"comments, processing instructions and document type dropped",
         "<!DOCTYPE a [<!ENTITY x \"y\">]><?pi x?><a><!-- c --><b>t</b></a>", "<a><b>t</b></a>"},
        {"namespace prefixes dropped", "<n:a xmlns:n=\"urn:x\" n:ID=\"1\"><n:B>t</n:B></n:a>",
         "<a id=\"1\"><b>t</b></a>"},
        {"every prefix of a name dropped", "<a:b:C x:y:Z=\"1\">t</a:b:C>", "<c z=\"1\">t</c>"},
        {"bare ampersand kept as text", "<a>Rock & Roll</a>", "<a>Rock &amp; Roll</a>"},
        {"unknown entity kept as text", "<a>&nbsp;x &foo; &#xZZ;</a>", "<a>&amp;nbsp;x &amp;foo; &amp;#xZZ;</a>"},
        {"known and numeric entities decoded and re-escaped", "<a>&lt;b&gt; &amp; &#246;&#xF6; &quot;&apos;</a>",
         "<a>&lt;b&gt; &amp; \xC3\xB6\xC3\xB6 \"'</a>"},
        {"references to characters XML forbids are repaired, not refused",
         "<a t=\"&#0;x&#xDFFF;\">&#1;y&#xD800;&#1114112;</a>",
         "<a t=\"x\xEF\xBF\xBD\">y\xEF\xBF\xBD\xEF\xBF\xBD</a>"},
        {"unquoted attribute values", "<a id=7 mount=/live><b/></a>", "<a id=\"7\" mount=\"/live\"><b></b></a>"},
        {"unquoted value before self-closing", "<a><b id=7/></a>", "<a><b id=\"7\"></b></a>"},
        {"attribute without value", "<a><option selected>x</option></a>",
         "<a><option selected=\"selected\">x</option></a>"},
        {"ampersand inside an attribute value", "<a t=\"x & y\"/>", "<a t=\"x &amp; y\"></a>"},
        {"CDATA becomes escaped text", "<a><![CDATA[1 < 2 & 3]]></a>", "<a>1 &lt; 2 &amp; 3</a>"},
        {"missing end tag closed where the parent ends", "<a><b>x</a>", "<a><b>x</b></a>"},
        {"end tag of an element further out", "<r><a><b>x</a><c/></r>", "<r><a><b>x</b></a><c></c></r>"},
        {"end tag matching nothing ends the document", "<a><b>x</zz><c/>", "<a><b>x</b></a>"},
        {"what follows the root end is not read", "<a><b></a><c>more</c>\r\n", "<a><b></b></a>"},
        {"attribute names colliding after lower-casing: last wins", "<a ID=\"1\" id=\"2\"/>", "<a id=\"2\"></a>"},
        {"carriage return kept", "<a>x\r\ny</a>", "<a>x\ny</a>"},
    };
    // EXPECT rather than ASSERT lets the later rows run after a failure.
    for (const Case& c : cases) EXPECT_EQ(normalizeXML(c.in), c.want) << c.name;
}

// When no element can be read, the caller gets its own bytes back, not an empty string or an
// error. The page declared as ISO-8859-1 is returned this way although its content is plain ASCII
// and well-formed.
TEST(NormalizeXML, UnreadableInputComesBackUnchanged) {
    struct Case {
        std::string name, in;
    };
    const Case cases[] = {
        {"not XML", "Unauthorized"},
        {"empty", ""},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
        {"declared in another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>x</a>"},
        {"invalid UTF-8 from the first byte", "\xff\xfe<\0a\0>\0"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeXML(c.in), c.in) << c.name;
}

TEST(NormalizeXML, DocumentCutShortStaysOpen) {
    // What a truncated answer gives must not pass as a complete document.
    std::string out = normalizeXML("<icestats><source mount=\"/live\"><listeners>4</listeners><listener><IP>1.2");
    // Open elements are closed by an enclosing end tag, but not by the end of the input, so the
    // missing root end tag is what still marks the page as cut.
    EXPECT_EQ(out.find("</icestats>"), std::string::npos) << out;
    // The decoder gets the raw page here, not the output above, so its own route to the strict
    // reading is covered too.
    EXPECT_FALSE(parseIceStats("<icestats><source mount=\"/live\"><listeners>4</listeners><listener><IP>1.2"));
}

TEST(NormalizeXML, RepairsTextThatIsNotUTF8) {
    // A Latin-1 title, a NUL and a control character cost their own bytes,
    // not the rest of the page; line breaks between the tags stay.
    using namespace std::string_literals;
    // The s suffix takes the literal's full length, so the NUL becomes part of the input instead
    // of ending it.
    std::string in = "<SHOUTCASTSERVER>\r\n<CURRENTLISTENERS>1</CURRENTLISTENERS>\n<SONGTITLE>Caf\xe9\0\x01!"s +
                     "</SONGTITLE></SHOUTCASTSERVER>";
    // E9 opens a three-byte UTF-8 sequence that the NUL after it cannot continue, so it turns into
    // U+FFFD (EF BF BD). The NUL and the 01 byte vanish, and CR LF becomes LF.
    EXPECT_EQ(normalizeXML(in), "<shoutcastserver>\n<currentlisteners>1</currentlisteners>\n"
                                "<songtitle>Caf\xEF\xBF\xBD!</songtitle></shoutcastserver>");
    auto r = parseScServer(in);
    // The decoded fields may be read only when the result holds a value, hence ASSERT.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->SongTitle, "Caf\xEF\xBF\xBD!");
}

// The declared entity is treated like an unknown name: its reference stays as literal text with
// the ampersand escaped. The exact comparison would show any file content put in its place.
TEST(NormalizeXML, NeverLoadsExternalEntities) {
    std::string in = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>";
    EXPECT_EQ(normalizeXML(in), "<a>&amp;x;</a>");
}

// The first 256 attributes in page order are kept, a0 to a255. The mount attribute comes 301st and
// is lost, but the element's content and end tag are still read.
TEST(NormalizeXML, ReadsAtMost256AttributesPerTag) {
    std::string tag = "<source";
    for (int i = 0; i < 300; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    std::string out = normalizeXML(tag + " mount=\"/live\"><x/></source>");
    EXPECT_NE(out.find(" a255=\"255\""), std::string::npos);
    EXPECT_EQ(out.find(" a256="), std::string::npos);
    EXPECT_EQ(out.find("mount"), std::string::npos);
    EXPECT_TRUE(out.ends_with("><x></x></source>")) << out.substr(out.size() - 40);
}

TEST(NormalizeXML, TagWithHugeNumberOfAttributesDoesNotHang) {
    // libxml2 compares every pair of attributes; unbounded, a 16 MiB answer
    // of this kind would keep a poll busy for hours.
    std::string doc = "<icestats><source mount=\"/live\"";
    // The filler follows mount because attributes past the limit are dropped; placed in front, it
    // would push mount out and the Mount check below would fail.
    for (int i = 0; i < 300000; ++i) doc += " a" + std::to_string(i) + "=\"1\"";
    doc += "><listeners>3</listeners></source></icestats>";
    auto start = std::chrono::steady_clock::now();
    auto r = parseIceStats(doc);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->Source.size(), 1u);
    EXPECT_EQ(r->Source[0].Mount, "/live");
    EXPECT_EQ(r->Source[0].Listeners, 3);
    // Comparing all pairs of 300,000 attributes means about 45 billion comparisons, so the loose
    // limit tells the two behaviours apart even on a slow machine. It is checked only after the
    // call returns and does not interrupt a slow one.
    EXPECT_LT(took, 10.0);
}

// None of the 100,000 elements is closed. The check asks only that the call returns something, so
// either a rewritten document or the unchanged input passes.
TEST(NormalizeXML, DeepNestingDoesNotCrash) {
    std::string in;
    for (int i = 0; i < 100000; ++i) in += "<a>";
    std::string out = normalizeXML(in);
    EXPECT_FALSE(out.empty());
}

// A server's page read as it stands, where that gives the same tree, and
// normalized first otherwise: the decoders see the same tree either way.
TEST(ParseServerXML, ReadingAsItStandsGivesTheNormalizedTree) {
    // With 300 attributes this page exceeds the limit of 256 that normalizing applies, so a direct
    // reading that kept them all would give a different tree.
    std::string manyAttributes = "<a";
    for (int i = 0; i < 300; ++i) manyAttributes += " x" + std::to_string(i) + "=\"1\"";
    manyAttributes += "/>";
    const std::string pages[] = {
        "<?xml version=\"1.0\"?>\n<icestats><source mount=\"/live\"><Listeners>2</Listeners><listener id=\"7\">"
        "<IP>10.0.0.1</IP><UserAgent>VLC &amp; co &#246;</UserAgent><Connected>9</Connected><ID>13</ID></listener>"
        "</source></icestats>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><SHOUTCASTSERVER><SONGTITLE>A</SONGTITLE></SHOUTCASTSERVER>",
        "<a MOUNT=\"x\" mount=\"y\"/>",                            // attributes alike but for case: the last kept
        "<n:a xmlns:n=\"urn:x\" n:ID=\"1\"><n:B>t</n:B></n:a>",       // prefixes dropped
        "<a xmlns=\"urn:x\"><b>t</b></a>",                           // a default namespace
        "<a:b>t</a:b>",                                            // a prefix never declared
        "<a xml:lang=\"de\" lang=\"en\">t</a>",
        "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",                // an entity of a document type
        "<a>x<!-- c -->y<?pi z?><![CDATA[<z>]]>\r\n&#xD;</a>",
        "<a t=\"1\n2&#xA;3&#9;\"/>",
        "<?xml version=\"1.1\"?><a>t</a>",
        "<\xC3\x9C" "ber \xC3\x84=\"1\">t</\xC3\x9C" "ber>",
        manyAttributes,
        "<a>Rock & Roll</a>",                                      // not well-formed: normalized first
        "<a><b>x</a>",
        "<a>t</a><b>u</b>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>t</a>",
        "",
    };
    for (const std::string& page : pages) {
        // DumpTree turns a failed reading into its error message, so pages that neither way can
        // read must fail with the same message. It writes an element's text ahead of its children,
        // so the position of text between child elements is not compared.
        EXPECT_EQ(testing::DumpTree(xml::parseServerXML(page)), testing::DumpTree(xml::parseStrict(normalizeXML(page)))) << page;
    }
}

}  // namespace
}  // namespace sonarik::collect
