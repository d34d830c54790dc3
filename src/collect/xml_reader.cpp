// The strict side of the collector's XML: parses normalized text with libxml2
// (no recovery, no document type, UTF-8 only) and the few walks over the tree
// that the decoders of the servers' answers need. Also what both sides share:
// libxml2's one-time set-up and the encoding named by an XML declaration.
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "collect/text.h"
#include "collect/xml_normalize.h"
#include "base/text.h"
#include "base/utf8.h"
#include "collect/xml_reader.h"

namespace sonarik::collect {

namespace {

using xml::isSpace;
using xml::startsWith;

// Stands in as the error handler so that libxml2 reports nothing by itself; parseStrict reads the
// message from the context afterwards.
void ignoreError(void*, xmlErrorPtr) {}

bool hasUpper(const xmlChar* name) {
    for (const xmlChar* p = name; *p != 0; ++p)
        if (*p >= 'A' && *p <= 'Z') return true;
    return false;
}

// Names in lower case, each found in the reading's dictionary once per
// distinct name (a listener list repeats a handful of them 100,000 times).
class LowerNames {
public:
    const xmlChar* operator()(xmlDictPtr dict, const xmlChar* name) {
        for (const auto& [from, to] : seen_)
            if (from == name) return to;
        const xmlChar* to = name;
        if (hasUpper(name)) {
            std::string lower(reinterpret_cast<const char*>(name));
            for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
            to = xmlDictLookup(dict, reinterpret_cast<const xmlChar*>(lower.c_str()), int(lower.size()));
        }
        if (to != nullptr && seen_.size() < 64) seen_.emplace_back(name, to);
        return to;
    }

private:
    std::vector<std::pair<const xmlChar*, const xmlChar*>> seen_;
};

// Whether a strict reading of the page as it stands may be tried: it names no
// document type, whose entities the strict reading leaves unread, and no tag
// can hold more attributes than normalizing keeps (libxml2 checks them pair by
// pair). An attribute value holds no '<', so every '=' of one tag lies in one
// stretch between two '<'.
bool mayReadAsItStands(std::string_view body) {
    constexpr std::string_view kDoctype = "<!DOCTYPE";
    size_t equals = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '<') {
            equals = 0;
            if (i + 1 < body.size() && body[i + 1] == '!' && body.substr(i, kDoctype.size()) == kDoctype) return false;
        } else if (c == '=' && ++equals > kMaxAttributes) {
            return false;
        }
    }
    return true;
}

// Reading a page as it stands gives the tree that normalizeXML and a strict
// reading of its output give, once its names are in lower case, unless it
// holds what normalizing changes beyond the case of names: namespaces or
// prefixes (dropped), attributes that differ only in case (the last kept),
// or another XML version. Such a page is read the long way; for the usual
// answer of a server, libxml2 reads once instead of twice. The names are
// lowered as the tree is built: a walk of it afterwards would cost as much
// as the reading, a tree of 100,000 listeners being far larger than any cache.
struct Lowering {
    LowerNames lower;
    bool plain = true;
    std::vector<const xmlChar*> attributes;  // five pointers each, as libxml2 hands them over
};
thread_local Lowering* tLowering = nullptr;  // the reading of this thread, while it lasts

void onStartLowering(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int namespaces,
                     const xmlChar** nsList, int count, int defaulted, const xmlChar** attributes) {
    Lowering& l = *tLowering;
    xmlDictPtr dict = static_cast<xmlParserCtxtPtr>(ctx)->dict;
    const xmlChar* name = l.lower(dict, localname);
    if (prefix != nullptr || uri != nullptr || namespaces > 0 || name == nullptr) l.plain = false;
    l.attributes.assign(attributes, attributes + 5 * size_t(count));
    for (int a = 0; a < count && l.plain; ++a) {
        const xmlChar*& attrName = l.attributes[5 * size_t(a)];
        if (l.attributes[5 * size_t(a) + 1] != nullptr || (attrName = l.lower(dict, attrName)) == nullptr) l.plain = false;
        for (int b = 0; b < a && l.plain; ++b)
            if (xmlStrEqual(l.attributes[5 * size_t(b)], attrName)) l.plain = false;
    }
    if (!l.plain) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        return;
    }
    xmlSAX2StartElementNs(ctx, name, prefix, uri, namespaces, nsList, count, defaulted, l.attributes.data());
}

// The strict reading, with the names lowered as they come when lowering is
// given; a page that is not plain in the sense above then fails.
Result<xml::DocPtr> readStrict(std::string_view text, Lowering* lowering) {
    xml::initLibxml();
    if (xml::foreignEncoding(text)) {
        return Fail("xml: encoding {} declared, only UTF-8 is read", quote(xml::declaredEncoding(text)));
    }
    if (text.size() > size_t(INT32_MAX)) return Fail("xml: document too large");

    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return Fail("xml: out of memory");
    // No document type takes effect: its entities are never declared.
    ctxt->sax->internalSubset = nullptr;
    ctxt->sax->externalSubset = nullptr;
    ctxt->sax->entityDecl = nullptr;
    ctxt->sax->resolveEntity = nullptr;
    ctxt->sax->serror = ignoreError;
    if (lowering != nullptr) ctxt->sax->startElementNs = onStartLowering;
    tLowering = lowering;
    // The tree is only read: short texts kept inside their nodes spare a
    // listener list of 100,000 listeners half a million allocations.
    xmlDocPtr raw = xmlCtxtReadMemory(ctxt, text.data(), int(text.size()), nullptr, "UTF-8",
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
    tLowering = nullptr;
    xml::DocPtr doc(raw);
    bool wellFormed = ctxt->wellFormed != 0;
    std::string message;
    int line = 0;
    if (ctxt->lastError.message != nullptr) {
        message = std::string(TrimSpace(ctxt->lastError.message));
        line = ctxt->lastError.line;
    }
    xmlFreeParserCtxt(ctxt);
    if (!doc || !wellFormed) {
        if (message.empty()) message = "not well-formed";
        return Fail("xml: line {}: {}", line, message);
    }
    if (xmlDocGetRootElement(doc.get()) == nullptr) return Fail("xml: no root element");
    if (lowering != nullptr && (!lowering->plain || !xmlStrEqual(doc->version, BAD_CAST "1.0"))) {
        return Fail("xml: not read as it stands");
    }
    return doc;
}

}  // namespace

namespace xml {

// Safe to call repeatedly and from several threads: later callers wait until the first has
// finished. Both normalizeXML and parseStrict call it before they touch the library.
void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// The encoding named by the XML declaration, or empty when none is named.
std::string_view declaredEncoding(std::string_view s) {
    // A byte order mark may precede the declaration, which otherwise has to stand at the very
    // start.
    if (startsWith(s, 0, "\xEF\xBB\xBF")) s.remove_prefix(3);
    if (!startsWith(s, 0, "<?xml")) return {};
    size_t end = s.find("?>");
    // Without a closing "?>" end is npos and the rest of the text is searched.
    std::string_view decl = s.substr(0, end);
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    size_t i = at + 8;
    while (i < decl.size() && isSpace(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') return {};
    ++i;
    while (i < decl.size() && isSpace(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
    char q = decl[i];
    // The value must close with the same quote that opened it. The result is a view into s; for
    // encoding='latin1' it is latin1.
    size_t close = decl.find(q, i + 1);
    if (close == std::string_view::npos) return {};
    return decl.substr(i + 1, close - i - 1);
}

// Text that declares no encoding counts as UTF-8, and the name is compared without regard to case.
bool foreignEncoding(std::string_view s) {
    std::string_view enc = declaredEncoding(s);
    return !enc.empty() && !EqualFold(enc, "utf-8");
}

Result<DocPtr> parseStrict(std::string_view text) { return readStrict(text, nullptr); }

Result<DocPtr> parseServerXML(std::string_view body) {
    // A page that needs neither repair nor loosening is read once, its names
    // lowered as the tree is built; any other goes through normalizeXML.
    if (CleanUTF8Prefix(body, LineBreaks::Keep) == body.size() && mayReadAsItStands(body)) {
        Lowering lowering;
        if (auto doc = readStrict(body, &lowering)) return doc;
    }
    return parseStrict(normalizeXML(body));
}

// The comparison is exact in case and ignores namespaces, so after normalizing, name has to be
// given in lower case.
bool is(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

std::string text(const xmlNode* n) {
    const xmlNode* only = n->children;
    if (only != nullptr && only->next == nullptr && only->type == XML_TEXT_NODE && only->content != nullptr) {
        return reinterpret_cast<const char*>(only->content);  // the usual case, in one allocation at most
    }
    std::string out;
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
            out += reinterpret_cast<const char*>(c->content);
        }
    }
    return out;
}

Result<int64_t> integer(const xmlNode* n) {
    std::string t = text(n);
    std::string_view v = TrimSpace(t);
    // An empty or blank element counts as 0 rather than as an error; other text that is no integer
    // fails with the element's name.
    if (v.empty()) return 0;
    int64_t out = 0;
    if (!parseInt64(v, out)) {
        return Fail("element <{}>: {} is not an integer", reinterpret_cast<const char*>(n->name), quote(v));
    }
    return out;
}

std::string attr(const xmlNode* n, const char* name) {
    // xmlGetNoNsProp returns a copy that must be released with xmlFree. A missing attribute and an
    // empty one both give an empty string.
    xmlChar* v = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name));
    if (v == nullptr) return {};
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
}

}  // namespace xml

}  // namespace sonarik::collect
