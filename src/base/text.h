// The text helpers every module shares, one of each: ASCII case folding (HTTP
// header names, XML tags, settings keys), white space as Unicode counts it
// (form fields, CSV cells, server texts) and hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace sonarik {

// ASCII letters compared without regard to case, every other byte exactly:
// the keys and element names the program reads are ASCII.
bool EqualFold(std::string_view a, std::string_view b);
// s with the ASCII capitals made small; every other byte stays.
std::string LowerASCII(std::string_view s);

// Length in bytes of the white-space character (Unicode White_Space, in
// UTF-8) that starts s, or 0.
size_t SpaceAt(std::string_view s);
// Length in bytes of the white-space character that ends s, or 0.
size_t SpaceBefore(std::string_view s);
// s without white space on either side: ASCII blanks and the Unicode ones
// (NEL, NBSP, the typographic spaces, the line and paragraph separators, the
// ideographic space).
std::string_view TrimSpace(std::string_view s);

// The value of a hexadecimal digit of either case, or -1.
int HexValue(char c);

}  // namespace sonarik
