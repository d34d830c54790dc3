// White space by the Unicode White_Space property (ASCII blanks, NEL, NBSP,
// the typographic spaces, the line and paragraph separators, the ideographic
// space), matched in UTF-8.
#include "web/text.h"

#include <array>

namespace sonarik::web {

namespace {

// Finds white space at either end of UTF-8 text by comparing whole encoded characters, and
// lower-cases ASCII. SpaceAt and SpaceBefore return a length in bytes, which TrimSpace cuts off
// until it gets 0. Nothing here decodes or changes the caller's text.
constexpr std::array<std::string_view, 17> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF"};
constexpr std::array<std::string_view, 2> kMoreSpaces = {"\xE2\x81\x9F", "\xE3\x80\x80"};

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

size_t SpaceAt(std::string_view s) {
    if (s.empty()) return 0;
    if (asciiSpace(s[0])) return 1;
    for (std::string_view w : kWideSpaces)
        if (s.starts_with(w)) return w.size();
    for (std::string_view w : kMoreSpaces)
        if (s.starts_with(w)) return w.size();
    return 0;
}

// Matching from the end is sound in valid UTF-8: each pattern starts with a lead byte, so it
// cannot match the tail of a longer character.
size_t SpaceBefore(std::string_view s) {
    if (s.empty()) return 0;
    if (asciiSpace(s.back())) return 1;
    for (std::string_view w : kWideSpaces)
        if (s.ends_with(w)) return w.size();
    for (std::string_view w : kMoreSpaces)
        if (s.ends_with(w)) return w.size();
    return 0;
}

// The result is a view into the caller's buffer and must not outlive it. A no-break space followed
// by a blank goes in two steps, 2 bytes and then 1.
std::string_view TrimSpace(std::string_view s) {
    while (size_t n = SpaceAt(s)) s.remove_prefix(n);
    while (size_t n = SpaceBefore(s)) s.remove_suffix(n);
    return s;
}

// Bytes outside A to Z stay as they are, so multi-byte characters survive.
std::string LowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace sonarik::web
