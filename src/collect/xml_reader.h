// The strict side of the collector's XML: parses normalized text with libxml2
// (no recovery, no document type, UTF-8 only) and offers the few walks the
// decoders of the servers' answers need. Internal to the collector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "base/error.h"

namespace sonarik::collect::xml {

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// XML's white space: space, tab, LF and CR.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Whether s holds prefix at i (i at most s.size()).
inline bool startsWith(std::string_view s, size_t i, std::string_view prefix) {
    return s.size() - i >= prefix.size() && s.compare(i, prefix.size(), prefix) == 0;
}

// libxml2's one-time set-up; every entry into libxml2 calls it first.
void initLibxml();
// The encoding an XML declaration at the start names, empty when none.
std::string_view declaredEncoding(std::string_view s);
// Whether that encoding is one other than UTF-8, which nothing here reads.
bool foreignEncoding(std::string_view s);

// A well-formed UTF-8 document with a root element, or the parser's complaint
// (libxml2 refuses bytes that are not UTF-8 itself).
Result<DocPtr> parseStrict(std::string_view text);
// A server's page: normalizeXML, which repairs broken text, then
// parseStrict. Fails when the page is not XML even so: not XML at all, cut
// short, or declared in another encoding than UTF-8.
Result<DocPtr> parseServerXML(std::string_view body);

// Whether n is an element named name (names are lower case after normalizing).
bool is(const xmlNode* n, const char* name);
// The element's own character data (CDATA included), without that of its children.
std::string text(const xmlNode* n);
// The element's text as a trimmed decimal integer; empty reads as 0.
Result<int64_t> integer(const xmlNode* n);
// The attribute's value, empty when absent.
std::string attr(const xmlNode* n, const char* name);

// Loops over the element children of n.
#define SONARIK_FOR_ELEMENTS(child, parent)                                 \
    for (xmlNode* child = (parent)->children; child; child = child->next) \
        if (child->type == XML_ELEMENT_NODE)

}  // namespace sonarik::collect::xml
