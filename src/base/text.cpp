// Text helpers shared by every module. White space follows the Unicode
// White_Space property matched byte by byte in UTF-8, so that a trim never
// needs to decode and never cuts a character apart.
#include "base/text.h"

namespace sonarik {

namespace {

bool asciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The Unicode spaces beyond ASCII are two bytes (U+0085, U+00A0) or three
// (U+1680, U+2000..200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool wideSpace(std::string_view s) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (s.size() == 2) return b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0);
    if (s.size() != 3) return false;
    if (b(0) == 0xE1) return b(1) == 0x9A && b(2) == 0x80;
    if (b(0) == 0xE2 && b(1) == 0x80) return b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF;
    if (b(0) == 0xE2) return b(1) == 0x81 && b(2) == 0x9F;
    return b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string LowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

size_t SpaceAt(std::string_view s) {
    if (s.empty()) return 0;
    if (asciiSpace(static_cast<unsigned char>(s.front()))) return 1;
    for (size_t n : {size_t{2}, size_t{3}})
        if (s.size() >= n && wideSpace(s.substr(0, n))) return n;
    return 0;
}

size_t SpaceBefore(std::string_view s) {
    if (s.empty()) return 0;
    if (asciiSpace(static_cast<unsigned char>(s.back()))) return 1;
    for (size_t n : {size_t{2}, size_t{3}})
        if (s.size() >= n && wideSpace(s.substr(s.size() - n))) return n;
    return 0;
}

std::string_view TrimSpace(std::string_view s) {
    // Most texts begin and end with a plain character: the geo database's
    // millions of CSV fields pass here.
    if (s.empty()) return s;
    const unsigned char first = s.front(), last = s.back();
    if (first > ' ' && first < 0x80 && last > ' ' && last < 0x80) return s;
    while (size_t n = SpaceAt(s)) s.remove_prefix(n);
    while (size_t n = SpaceBefore(s)) s.remove_suffix(n);
    return s;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace sonarik
