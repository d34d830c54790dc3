// The lenient half of reading a server's XML: whatever a server writes is
// rewritten into plain XML that the strict reader (xml_reader.h) takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sonarik::collect {

// The most attributes normalizeXML keeps of one element; the rest are dropped.
inline constexpr size_t kMaxAttributes = 256;

// Rewrites a server's XML read leniently into plain XML with lower-case names
// and no prefixes, comments, processing instructions or document type; text
// that is not UTF-8 or holds control characters is repaired first
// (RepairUTF8, line breaks kept). The input comes back unchanged when nothing
// could be read.
std::string normalizeXML(std::string_view in);

}  // namespace sonarik::collect
