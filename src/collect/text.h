// Text helpers of the collector: chunked decoding, message snippets and
// quoting, the numbers and character references servers write. Pure
// functions, used by the decoders of every server type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "collect/collector.h"
#include "model/records.h"

namespace sonarik::collect {

// Lenient chunked-transfer decoding: a body that does not start with a chunk
// size comes back unchanged; a short last chunk gives what is there.
std::string dechunk(std::string_view in);
// The first n bytes as readable one-line text: LF, CR and TAB become a blank,
// other control characters ".", invalid UTF-8 U+FFFD.
std::string snippet(std::string_view b, size_t n);
// Trimmed decimal integer with optional sign; 0 when it does not read.
int64_t atoi(std::string_view s);
// The text outside <...> tags, trimmed.
std::string stripTags(std::string_view s);
// The text in double quotes with backslash escapes (the %q of messages).
std::string quote(std::string_view s);
// The user the admin requests authenticate as: AdminUser, or "admin".
std::string adminUser(const Stream& s);
// Strict decimal integer of a whole (untrimmed) text; false when it does not read.
bool parseInt64(std::string_view s, int64_t& out);
// The length of one of the five predefined entity references or a numeric
// character reference (&#NNN; or &#xHH;) at s[i] == '&', with the code point
// it names in r (0x110000 for any past U+10FFFF); 0 when none starts there.
// The code point may be one that XML allows in no document (isXmlChar).
size_t charRefAt(std::string_view s, size_t i, char32_t& r);
// Whether XML allows c in a document: tab, LF, CR, and U+0020 up to U+10FFFF
// but the surrogates, U+FFFE and U+FFFF.
bool isXmlChar(char32_t c);
// What a text holds for a reference to r: r itself where XML allows it;
// nothing for a control character XML forbids (U+0000-U+001F but tab, LF and
// CR), as texts keep none; U+FFFD for the rest (a surrogate, U+FFFE, U+FFFF,
// a code point past U+10FFFF).
void appendCharRef(std::string& out, char32_t r);
// Each reference of charRefAt replaced as appendCharRef says, in one pass
// (so "&amp;#8211;" gives "&#8211;"); every other byte stays. For texts of
// JSON answers, where servers put what they escaped for XML.
std::string decodeCharRefs(std::string_view s);

}  // namespace sonarik::collect
