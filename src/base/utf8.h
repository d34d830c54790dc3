// UTF-8 as every reader and writer of text here checks it, one decoder for
// all: the collector bounding and cleaning server texts, the form reader
// refusing what a browser would not send, the JSON writer replacing what it
// cannot write. Strict: no overlong forms, surrogates or code points past U+10FFFF.
#pragma once

#include <string>
#include <string_view>

namespace sonarik {

// The UTF-8 sequence at s[i]: its length with the code point in r, or 0 when
// the bytes there are not valid UTF-8. i must be below s.size().
size_t DecodeUTF8(std::string_view s, size_t i, char32_t& r);
// Length of the longest prefix of s that is valid UTF-8.
size_t ValidUTF8Prefix(std::string_view s);
// r (a Unicode scalar value) appended to out in UTF-8.
void AppendUTF8(std::string& out, char32_t r);
// s cut to at most max bytes without splitting a UTF-8 sequence: a cut that
// would fall inside one moves back to where that sequence starts.
std::string_view CutUTF8(std::string_view s, size_t max);

}  // namespace sonarik
