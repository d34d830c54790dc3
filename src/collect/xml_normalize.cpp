// normalizeXML: reads a server's XML leniently (libxml2 in recovery mode, fed
// through a small pre-pass that repairs text that is not UTF-8, escapes bare
// ampersands and quotes bare attribute values) and writes it out again as
// plain XML with lower-case names and without prefixes, comments, processing
// instructions or document type, so that the strict decoders of Icecast and
// SHOUTcast pages can read it.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "collect/text.h"
#include "collect/xml_normalize.h"
#include "base/utf8.h"
#include "collect/xml_reader.h"

namespace sonarik::collect {

namespace {

using xml::isSpace;
using xml::startsWith;

// The loosened text, written piece by piece in the order of the input. Most
// servers' pages need no loosening at all: as long as every piece repeats the
// input where it stands, nothing is copied, and the text is the input itself.
class Loosened {
public:
    explicit Loosened(std::string_view in) : in_(in) {}

    void append(std::string_view piece) {
        if (!copied_) {
            if (piece.size() <= in_.size() - same_ &&
                (piece.data() == in_.data() + same_ || in_.compare(same_, piece.size(), piece) == 0)) {
                same_ += piece.size();
                return;
            }
            copied_ = true;
            buf_.reserve(in_.size() + in_.size() / 16);
            buf_.assign(in_.substr(0, same_));
        }
        buf_.append(piece);
    }
    Loosened& operator+=(std::string_view piece) {
        append(piece);
        return *this;
    }
    Loosened& operator+=(char c) {
        append(std::string_view(&c, 1));
        return *this;
    }
    void clear() {
        same_ = 0;
        copied_ = false;
        buf_.clear();
    }
    std::string_view text() const { return copied_ ? std::string_view(buf_) : in_.substr(0, same_); }

private:
    std::string_view in_;
    size_t same_ = 0;  // bytes of the input the text repeats, while nothing is copied
    bool copied_ = false;
    std::string buf_;
};

// Copies the entity or character reference at s[i] == '&' to out and returns
// its length; 0 when none starts there: such an ampersand is data and must be
// escaped, or libxml2 would drop it even while recovering. A reference to a
// code point that XML allows in no document (&#0;, &#xD800;) would fail the
// whole page: it is written as the repaired text it stands for.
size_t copyCharRef(Loosened& out, std::string_view s, size_t i) {
    char32_t r;
    size_t len = charRefAt(s, i, r);
    if (len == 0) return 0;
    if (isXmlChar(r)) {
        out.append(s.substr(i, len));
    } else {
        std::string repaired;
        appendCharRef(repaired, r);
        out.append(repaired);
    }
    return len;
}

// Copies s[from, to) to out, escaping every ampersand that does not start a
// known entity reference; with quote set, also that quote character.
void appendData(Loosened& out, std::string_view s, size_t from, size_t to, char quote = 0) {
    size_t i = from;
    while (i < to) {
        char c = s[i];
        if (c == '&') {
            if (size_t len = copyCharRef(out, s.substr(0, to), i); len > 0) {
                i += len;
                continue;
            }
            out += "&amp;";
        } else if (quote != 0 && c == quote) {
            out += "&quot;";
        } else if (quote != 0 && c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
        ++i;
    }
}

bool isPlainName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == ':' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The index just past what ends at the first `terminator` from i, or the end.
size_t pastTerminator(std::string_view s, size_t i, std::string_view terminator) {
    size_t e = s.find(terminator, i);
    return e == std::string_view::npos ? s.size() : e + terminator.size();
}

// Copies a start tag beginning at s[i] == '<'; returns the index after it.
// Attribute values without quotes get quotes; an attribute without a value
// gets its own name as value. Attributes past kMaxAttributes are dropped:
// libxml2 checks for duplicates pair by pair, so a tag with a million of them
// would take hours, and no page the collector reads has more than a few.
size_t copyStartTag(Loosened& out, std::string_view s, size_t i) {
    size_t n = s.size();
    size_t count = 0;
    Loosened dropped({});
    size_t j = i + 1;
    while (j < n && !isSpace(s[j]) && s[j] != '>' && s[j] != '/' && s[j] != '<') ++j;
    out.append(s.substr(i, j - i));
    i = j;
    while (i < n) {
        char c = s[i];
        if (isSpace(c) || c == '/') {
            out += c;
            ++i;
            continue;
        }
        if (c == '>') {
            out += '>';
            return i + 1;
        }
        if (c == '<') return i;  // a broken tag: the next one starts here
        j = i;
        while (j < n && !isSpace(s[j]) && s[j] != '=' && s[j] != '>' && s[j] != '/' && s[j] != '<') ++j;
        if (j == i) {  // a stray '=' or quote
            out += c;
            ++i;
            continue;
        }
        std::string_view name = s.substr(i, j - i);
        Loosened& dst = ++count <= kMaxAttributes ? out : dropped;
        dropped.clear();
        dst.append(name);
        i = j;
        size_t k = i;
        while (k < n && isSpace(s[k])) ++k;
        if (k >= n || s[k] != '=') {
            if (isPlainName(name)) {
                dst += "=\"";
                dst.append(name);
                dst += '"';
            }
            continue;
        }
        dst.append(s.substr(i, k + 1 - i));
        i = k + 1;
        while (i < n && isSpace(s[i])) dst += s[i++];
        if (i < n && (s[i] == '"' || s[i] == '\'')) {
            char q = s[i];
            size_t e = s.find(q, i + 1);
            if (e == std::string_view::npos) e = n;
            dst += q;
            appendData(dst, s, i + 1, e);
            if (e < n) dst += q;
            i = e < n ? e + 1 : n;
            continue;
        }
        j = i;
        while (j < n && !isSpace(s[j]) && s[j] != '>' && s[j] != '<') ++j;
        if (j > i && j < n && s[j] == '>' && s[j - 1] == '/') --j;  // <a b=c/>
        dst += '"';
        appendData(dst, s, i, j, '"');
        dst += '"';
        i = j;
    }
    return i;
}

// Makes loose server XML digestible for libxml2's recovering parser: bare
// ampersands and unknown entities become text, bare attribute values get
// quotes. Comments, CDATA, processing instructions and document types pass
// through untouched.
void loosenedToXml(std::string_view s, Loosened& out) {
    size_t i = 0, n = s.size();
    while (i < n) {
        char c = s[i];
        if (c == '&') {
            size_t len = copyCharRef(out, s, i);
            if (len == 0) {
                out += "&amp;";
                len = 1;
            }
            i += len;
            continue;
        }
        if (c != '<') {
            size_t next = i;
            while (next < n && s[next] != '&' && s[next] != '<') ++next;
            out.append(s.substr(i, next - i));
            i = next;
            continue;
        }
        if (i + 1 < n && s[i + 1] != '!' && s[i + 1] != '?' && s[i + 1] != '/') {  // most tags
            i = copyStartTag(out, s, i);
            continue;
        }
        size_t e;
        if (startsWith(s, i, "</")) {  // the other half of all tags
            e = pastTerminator(s, i + 2, ">");
        } else if (startsWith(s, i, "<!--")) {
            e = pastTerminator(s, i + 4, "-->");
        } else if (startsWith(s, i, "<![CDATA[")) {
            e = pastTerminator(s, i + 9, "]]>");
        } else if (startsWith(s, i, "<?")) {
            e = pastTerminator(s, i + 2, "?>");
        } else if (startsWith(s, i, "<!")) {
            // A document type: up to the '>' outside its internal subset and quotes.
            e = i + 2;
            int depth = 0;
            char quote = 0;
            while (e < n) {
                char d = s[e++];
                if (quote != 0) {
                    if (d == quote) quote = 0;
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '[') {
                    ++depth;
                } else if (d == ']') {
                    if (depth > 0) --depth;
                } else if (d == '>' && depth == 0) {
                    break;
                }
            }
        } else {
            i = copyStartTag(out, s, i);
            continue;
        }
        out.append(s.substr(i, e - i));
        i = e;
    }
}

// ---- the writer behind normalizeXML ----

// Writes what libxml2 reports. It keeps libxml2's stack of open elements so
// that an end tag naming an element further out closes the ones inside it
// too: for <a><b>x</a> libxml2 ends b and keeps a open, while the page meant
// to end both. Elements ended that way ahead of libxml2 are not ended twice.
struct Writer {
    struct Open {
        std::string name;  // as in the document
        bool ended = false;
    };
    std::string out;
    std::vector<Open> open;
    std::string mismatchedEnd;  // the end tag's name while libxml2 reports a mismatch
    bool wroteElement = false;
    bool stopped = false;  // an end tag matched no open element: the rest is not read
};

// Appends a name in lower case and without prefix. libxml2 takes only the
// first prefix off a name like a:b:c; the rest goes too, so that a second
// pass would not change the name again.
void appendLower(std::string& out, const xmlChar* name) {
    std::string_view n(reinterpret_cast<const char*>(name));
    if (size_t colon = n.rfind(':'); colon != std::string_view::npos && colon + 1 < n.size()) {
        n.remove_prefix(colon + 1);
    }
    size_t at = out.size();
    out.append(n);
    for (size_t i = at; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = char(out[i] - 'A' + 'a');
    }
}

std::string lowered(const xmlChar* name) {
    std::string s;
    appendLower(s, name);
    return s;
}

// The bytes appendEscaped writes as references, in text and in attribute values.
struct Special {
    bool text[256] = {};
    bool attribute[256] = {};
    constexpr Special() {
        for (unsigned char c : std::string_view("&<>\r")) text[c] = attribute[c] = true;
        for (unsigned char c : std::string_view("\"\n\t")) attribute[c] = true;
    }
};
constexpr Special kSpecial;

void appendEscaped(std::string& out, const char* p, size_t len, bool attribute) {
    const bool* special = attribute ? kSpecial.attribute : kSpecial.text;
    std::string_view text(p, len);
    for (size_t i = 0; i < len; ++i) {
        size_t next = i;
        while (next < len && !special[static_cast<unsigned char>(p[next])]) ++next;
        out.append(text.substr(i, next - i));
        i = next;
        if (i == len) break;
        char c = p[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#xD;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += c;
                break;
            case '\n':
                if (attribute) out += "&#xA;";
                else out += c;
                break;
            case '\t':
                if (attribute) out += "&#x9;";
                else out += c;
                break;
            default: out += c;
        }
    }
}

void onStartElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
                    int nbAttributes, int, const xmlChar** attributes) {
    auto* w = static_cast<Writer*>(ctx);
    if (w->stopped) return;
    w->wroteElement = true;
    w->open.push_back({reinterpret_cast<const char*>(localname), false});
    w->out += '<';
    appendLower(w->out, localname);
    // Each attribute is five pointers: local name, prefix, URI, value, value
    // end. Names can collide once prefixes and case are gone: the last wins.
    std::vector<std::string> names;
    names.reserve(size_t(nbAttributes));
    std::unordered_map<std::string_view, int> last;
    for (int a = 0; a < nbAttributes; ++a) names.push_back(lowered(attributes[a * 5]));
    for (int a = 0; a < nbAttributes; ++a) last[names[size_t(a)]] = a;
    for (int a = 0; a < nbAttributes; ++a) {
        const std::string& name = names[size_t(a)];
        if (last[name] != a) continue;
        const char* value = reinterpret_cast<const char*>(attributes[a * 5 + 3]);
        const char* valueEnd = reinterpret_cast<const char*>(attributes[a * 5 + 4]);
        w->out += ' ';
        w->out += name;
        w->out += "=\"";
        appendEscaped(w->out, value, size_t(valueEnd - value), true);
        w->out += '"';
    }
    w->out += '>';
}

void writeEnd(Writer* w, const std::string& name) {
    w->out += "</";
    appendLower(w->out, reinterpret_cast<const xmlChar*>(name.c_str()));
    w->out += '>';
}

void onEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* w = static_cast<Writer*>(ctx);
    if (w->stopped || w->open.empty()) return;
    Writer::Open top = std::move(w->open.back());
    w->open.pop_back();
    if (!top.ended) writeEnd(w, top.name);
    if (!w->mismatchedEnd.empty()) {
        // The end tag named another element: end the open ones down to it.
        std::string target = std::move(w->mismatchedEnd);
        w->mismatchedEnd.clear();
        for (auto it = w->open.rbegin(); it != w->open.rend() && top.name != target; ++it) {
            if (it->ended) continue;
            writeEnd(w, it->name);
            it->ended = true;
            if (it->name == target) break;
        }
    }
    // Once the root element has ended, the document has: whatever follows
    // (libxml2 may still count it as inside) is not read.
    bool rootOpen = false;
    for (const Writer::Open& o : w->open) rootOpen = rootOpen || !o.ended;
    if (!rootOpen) w->stopped = true;
}

void onCharacters(void* ctx, const xmlChar* ch, int len) {
    auto* w = static_cast<Writer*>(ctx);
    if (w->stopped) return;
    appendEscaped(w->out, reinterpret_cast<const char*>(ch), size_t(len), false);
}

// libxml2 reports a mismatched end tag just before it ends the innermost
// element in its place; the tag's own name comes with the report. A tag left
// unfinished, and any complaint once the input is used up, end the reading:
// a page cut off in the middle must not come out looking complete.
void onNormalizeError(void* ctx, xmlErrorPtr err) {
    auto* w = static_cast<Writer*>(ctx);
    if (err == nullptr || w->stopped) return;
    auto* parser = static_cast<xmlParserCtxtPtr>(err->ctxt);
    bool atEnd = parser != nullptr && parser->input != nullptr && parser->input->cur >= parser->input->end;
    if (err->code == XML_ERR_GT_REQUIRED || (atEnd && err->code != XML_ERR_TAG_NAME_MISMATCH)) {
        w->stopped = true;
        return;
    }
    if (err->code == XML_ERR_TAG_NAME_MISMATCH) w->mismatchedEnd = err->str2 != nullptr ? err->str2 : "";
}

// Only the five predefined entities exist: no document type can declare
// others, so nothing is ever loaded from outside.
xmlEntityPtr onGetEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }


}  // namespace

std::string normalizeXML(std::string_view in) {
    xml::initLibxml();
    // A document in another encoding cannot be read. In one that is UTF-8,
    // a single listener's broken agent must not cost the whole page: the
    // repair happens before any reader sees it.
    if (xml::foreignEncoding(in)) return std::string(in);
    std::string repaired;
    const std::string_view valid = RepairUTF8(in, LineBreaks::Keep, repaired);
    Loosened loosened(valid);
    loosenedToXml(valid, loosened);
    std::string_view text = loosened.text();
    if (text.empty() || text.size() > size_t(INT32_MAX)) return std::string(in);

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = onStartElement;
    sax.endElementNs = onEndElement;
    sax.characters = onCharacters;
    sax.cdataBlock = onCharacters;
    sax.ignorableWhitespace = onCharacters;
    sax.getEntity = onGetEntity;
    sax.serror = onNormalizeError;

    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text.data(), int(text.size()));
    if (ctxt == nullptr) return std::string(in);
    std::memcpy(ctxt->sax, &sax, sizeof sax);
    Writer w;
    w.out.reserve(text.size() + text.size() / 8);  // names lose case, not length: about the same size
    ctxt->userData = &w;
    xmlCtxtUseOptions(ctxt, XML_PARSE_RECOVER | XML_PARSE_NOENT | XML_PARSE_NONET);
    xmlParseDocument(ctxt);
    xmlFreeParserCtxt(ctxt);
    // Elements left open at the end stay open, so that a document cut short
    // fails the strict reading that follows instead of passing as complete.
    if (!w.wroteElement) return std::string(in);
    return std::move(w.out);
}

}  // namespace sonarik::collect
