// The tree of a strict XML reading as the decoders see it, as one text: each
// element's name, its attributes in order and its own text, then its child
// elements. For holding two readings of one page to the same tree.
#pragma once

#include <string>

#include "collect/xml_reader.h"

namespace sonarik::collect::testing {

inline std::string DumpTree(const xmlNode* n) {
    std::string out = std::string("<") + reinterpret_cast<const char*>(n->name);
    for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
        const char* name = reinterpret_cast<const char*>(a->name);
        out += std::string(" ") + name + "=" + xml::attr(n, name);
    }
    out += ">" + xml::text(n);
    SONARIK_FOR_ELEMENTS(c, n) out += DumpTree(c);
    return out + "</>";
}

inline std::string DumpTree(const Result<xml::DocPtr>& doc) {
    return doc ? DumpTree(xmlDocGetRootElement(doc->get())) : "error: " + doc.error().message();
}

}  // namespace sonarik::collect::testing
