// libFuzzer target for the collector's handling of untrusted server bytes:
// the lenient chunked decoding, the taking apart of a raw answer, the XML
// normalizing with the strict decoders behind it, the JSON decoders, the
// repair of broken text and the small text helpers. The first byte picks the
// function, the rest is input.
// Beyond "no crash, no leak, no undefined behaviour" it checks a few
// properties that must hold whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "collect/icecast.h"
#include "collect/raw_response.h"
#include "collect/shoutcast.h"
#include "collect/text.h"
#include "collect/xml_normalize.h"
#include "collect/json_reader.h"
#include "collect/xml_dump.h"
#include "collect/xml_reader.h"

namespace {

using namespace sonarik::collect;

void check(bool ok) {
    if (!ok) std::abort();
}

bool validUTF8(std::string_view s) { return sonarik::ValidUTF8Prefix(s) == s.size(); }

void fuzzXML(std::string_view in) {
    // A page read as it stands, where it may be, gives the tree of its normalized form.
    check(testing::DumpTree(xml::parseServerXML(in)) == testing::DumpTree(xml::parseStrict(normalizeXML(in))) ||
          !validUTF8(in));
    std::string out = normalizeXML(in);
    // Either the input came back untouched or the output is plain UTF-8 XML
    // that reads the same when normalized again.
    if (out == in) return;
    check(validUTF8(out));
    if (parseScServer(out)) check(normalizeXML(out) == out);
    (void)parseIceStats(in);
    (void)parseIceAdminStats(in);
    // The listing's listeners and statistics are the same sources, in order.
    if (auto listing = parseIceListing(in)) {
        check(listing->Listeners.Source.size() == listing->Stats.Source.size());
        for (size_t i = 0; i < listing->Stats.Source.size(); ++i) {
            check(listing->Listeners.Source[i].Mount == listing->Stats.Source[i].Mount);
        }
    }
    (void)parseScServer(in);
}

// The repair leaves valid UTF-8 without control characters (line breaks
// aside when kept), changes nothing in text that needs no repair, copies
// nothing then, and has nothing left to do the second time.
void fuzzRepair(std::string_view in) {
    using sonarik::LineBreaks;
    for (LineBreaks lines : {LineBreaks::Keep, LineBreaks::Drop}) {
        std::string storage;
        std::string_view out = sonarik::RepairUTF8(in, lines, storage);
        check(validUTF8(out));
        check(sonarik::CleanUTF8Prefix(out, lines) == out.size());
        check((sonarik::CleanUTF8Prefix(in, lines) == in.size()) == (out.data() == in.data()));
        std::string again;
        check(sonarik::RepairUTF8(out, lines, again).data() == out.data());
    }
    std::string storage;
    std::string json(sonarik::collect::json::repairJSON(in, storage));
    check(validUTF8(json));
    std::string again;
    check(sonarik::collect::json::repairJSON(json, again) == json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t mode = data[0];
    std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (mode % 7) {
        case 0: {
            std::string out = dechunk(in);
            check(out.size() <= in.size());
            break;
        }
        case 1: {
            auto r = parseRawResponse(in);
            if (r) check(r->body.size() <= in.size());
            break;
        }
        case 2: fuzzXML(in); break;
        case 3: {
            (void)parseIceStatus(in);
            (void)parseScPublicStats(in);
            break;
        }
        case 4: {
            std::string s = snippet(in, 300);
            check(validUTF8(s));
            for (unsigned char c : s) check(c >= 32);
            (void)stripTags(in);
            (void)atoi(in);
            (void)bitrateFromAudioInfo(in);
            (void)clientIP(in, "fallback");
            check(validUTF8(quote(in)));
            break;
        }
        case 5: {
            // A whole SHOUTcast exchange as rawGet would see it.
            auto r = parseRawResponse(in);
            if (r) (void)parseScServer(r->body);
            break;
        }
        case 6: fuzzRepair(in); break;
    }
    return 0;
}
