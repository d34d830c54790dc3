// What the repair of server text costs. Builds an Icecast listener list of
// 100,000 listeners (by default) in the shape of Icecast 2.5's answer, once
// clean and once with every tenth listener's agent poisoned (a stray byte, a
// NUL, an overlong form, a control character), then measures in the same run:
//   - the repair's scan of the clean answer (RepairUTF8, which copies nothing
//     when the text is clean) against copying the answer into a reused buffer
//     (the physical limit) and against the plain UTF-8 validity scan;
//   - the repair of the dirty answer (the repaired copy is made);
//   - both against reading the clean answer with libxml2 alone, the work the
//     repair runs in front of (its share of a poll's reading);
//   - the whole decoding of the listener list (parseIceStats) of both answers.
// Usage: repair_bench [listeners]
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <libxml/parser.h>

#include "base/utf8.h"
#include "collect/icecast.h"
#include "support/best_of.h"

namespace {

using namespace std::string_literals;
using sonarik::testing::BestOf;

// A listener list as Icecast 2.5 writes it; poisoned, every tenth agent
// carries one of the faults a broken player sends.
std::string listenerList(size_t listeners, bool poisoned) {
    static const std::string agents[] = {
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36",
        "VLC/3.0.18 LibVLC/3.0.18", "WinampMPEG/5.66, Ultravox/2.1", "iTunes/12.12 (Macintosh; OS X 13.0)",
        "Agent \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9/1.0"};
    static const std::string poisons[] = {"VLC\xFF/3.0", "Win\0amp/5.9"s, "Over\xC0\xAFlong", "Esc\x1B[1m\x01!",
                                          "Cut\xE2\x82"};
    std::string x = "<?xml version=\"1.0\"?>\n<icestats><modules/><source mount=\"/live\"><listeners>" +
                    std::to_string(listeners) + "</listeners>";
    for (size_t i = 0; i < listeners; ++i) {
        const bool poison = poisoned && i % 10 == 3;
        const std::string& agent = poison ? poisons[(i / 10) % std::size(poisons)] : agents[i % std::size(agents)];
        x += fmt::format(
            "<listener id=\"{0}\"><id>{0}</id><ip>10.{1}.{2}.{3}</ip><useragent>{4}</useragent>"
            "<host>127.0.0.1:8000</host><connected>{5}</connected><role>anonymous</role><acl>anonymous</acl>"
            "<tls>false</tls><protocol>http</protocol><history><mount>/live</mount></history></listener>\n",
            i + 1, (i >> 16) & 255, (i >> 8) & 255, i & 255, agent, i % 7200);
    }
    x += "</source></icestats>\n";
    return x;
}

void fail(const std::string& what) {
    fmt::print("{}\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t listeners = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    const std::string clean = listenerList(listeners, false);
    const std::string dirty = listenerList(listeners, true);
    const double mb = static_cast<double>(clean.size()) / 1e6;
    const double dirtyMB = static_cast<double>(dirty.size()) / 1e6;
    fmt::print("listener list: {} listeners, {:.1f} MB clean, {:.1f} MB with every tenth agent poisoned\n", listeners,
               mb, dirtyMB);

    size_t sink = 0;
    std::vector<char> reused(clean.size());
    const double tCopy = BestOf(9, [&] {
        std::memcpy(reused.data(), clean.data(), clean.size());
        sink += static_cast<unsigned char>(reused[reused.size() / 2]);
    });
    const double tValid = BestOf(9, [&] { sink += sonarik::ValidUTF8Prefix(clean); });
    std::string storage;
    const double tClean = BestOf(9, [&] {
        std::string_view out = sonarik::RepairUTF8(clean, sonarik::LineBreaks::Keep, storage);
        if (out.data() != clean.data()) fail("the clean answer was copied");
        sink += out.size();
    });
    const double tDirty = BestOf(9, [&] {
        std::string fresh;  // as in a poll: the repaired copy lands in memory not touched before
        std::string_view out = sonarik::RepairUTF8(dirty, sonarik::LineBreaks::Keep, fresh);
        if (out.data() == dirty.data()) fail("the dirty answer was not repaired");
        sink += out.size();
    });
    const double tLibxml = BestOf(3, [&] {
        xmlDocPtr doc = xmlReadMemory(clean.data(), int(clean.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        if (doc == nullptr) fail("libxml2 refused the clean answer");
        xmlFreeDoc(doc);
    });
    auto decode = [&](const std::string& body) {
        auto r = sonarik::collect::parseIceStats(body);
        if (!r || r->Source.empty() || r->Source[0].Listener.size() != listeners) {
            fail("the listener list did not decode");
        }
        sink += r->Source[0].Listener.size();
    };
    const double tDecodeClean = BestOf(3, [&] { decode(clean); });
    const double tDecodeDirty = BestOf(3, [&] { decode(dirty); });

    auto line = [](const char* what, double t, double size) {
        fmt::print("{:<44} {:8.2f} ms  {:7.0f} MB/s\n", what, t * 1e3, size / t);
    };
    line("copy into a reused buffer (physical limit)", tCopy, mb);
    line("UTF-8 validity scan, clean", tValid, mb);
    line("repair, clean (scan only, no copy)", tClean, mb);
    line("repair, dirty (repaired copy, fresh memory)", tDirty, dirtyMB);
    line("libxml2 alone reading the clean answer", tLibxml, mb);
    line("parseIceStats, clean", tDecodeClean, mb);
    line("parseIceStats, dirty", tDecodeDirty, dirtyMB);
    fmt::print("ratio repair clean / copy:            {:.2f}x\n", tClean / tCopy);
    fmt::print("ratio repair clean / validity scan:   {:.2f}x\n", tClean / tValid);
    fmt::print("ratio repair dirty / copy:            {:.2f}x\n", tDirty / tCopy);
    fmt::print("share of libxml2's reading: repair clean {:.1f}%, repair dirty {:.1f}%\n", 100 * tClean / tLibxml,
               100 * tDirty / tLibxml);
    fmt::print("ratio parseIceStats dirty / clean:    {:.2f}x\n", tDecodeDirty / tDecodeClean);
    return sink == 0 ? 1 : 0;
}
