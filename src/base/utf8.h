// UTF-8 as every reader and writer of text here checks it, one decoder for
// all: the collector repairing, bounding and cleaning server texts, the form
// reader refusing what a browser would not send, the JSON writer replacing
// what it cannot write. Strict: no overlong forms, surrogates or code points
// past U+10FFFF.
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

// What the repair does with LF and CR: a document keeps them (between its
// tags and tokens they are structure), a text drops them like any other
// control character.
enum class LineBreaks { Keep, Drop };

// Length of the longest prefix of s that RepairUTF8 leaves as it is: valid
// UTF-8 holding neither U+FFFE, U+FFFF nor control characters but tab, and
// LF and CR when kept.
size_t CleanUTF8Prefix(std::string_view s, LineBreaks lines);
// s made into text that any reader takes: each ill-formed sequence (a stray
// byte, an overlong form, a surrogate, a code point past U+10FFFF, a sequence
// cut short) becomes one U+FFFD per maximal subpart, as the Unicode standard
// recommends, and so do the noncharacters U+FFFE and U+FFFF, which XML
// refuses; each control character (U+0000-U+001F, U+007F-U+009F) but tab,
// and LF and CR when kept, is dropped. Returns s itself, copying nothing,
// when it needs no repair; otherwise a view of storage, which then holds the
// repaired text.
std::string_view RepairUTF8(std::string_view s, LineBreaks lines, std::string& storage);
// The same repair in place; s is left untouched when it needs none.
void RepairUTF8(std::string& s, LineBreaks lines);

}  // namespace sonarik
