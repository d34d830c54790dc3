// The one UTF-8 decoder, with the validity scan built on it (ASCII runs eight
// bytes at a time, since most of what passes is ASCII), the encoder and the
// cut on a character boundary.
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace sonarik {

size_t DecodeUTF8(std::string_view s, size_t i, char32_t& r) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t rest = s.size() - i;
    if (c < 0x80) {
        r = c;
        return 1;
    }
    auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return k < s.size() && b(k) >= lo && b(k) <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) {
        if (rest < 2 || !cont(i + 1)) return 0;
        r = (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        // The bounds of the second byte exclude overlong forms (E0) and surrogates (ED).
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        if (rest < 3 || !cont(i + 1, lo, hi) || !cont(i + 2)) return 0;
        r = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // Likewise overlong forms (F0) and code points past U+10FFFF (F4).
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        if (rest < 4 || !cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3)) return 0;
        r = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) | (char32_t(b(i + 2) & 0x3F) << 6) |
            (b(i + 3) & 0x3F);
        return 4;
    }
    return 0;
}

size_t ValidUTF8Prefix(std::string_view s) {
    size_t i = 0;
    char32_t r;
    while (i < s.size()) {
        while (i + 8 <= s.size()) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = DecodeUTF8(s, i, r);
        if (n == 0) break;
        i += n;
    }
    return i;
}

void AppendUTF8(std::string& out, char32_t r) {
    if (r < 0x80) {
        out += char(r);
    } else if (r < 0x800) {
        out += char(0xC0 | (r >> 6));
        out += char(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += char(0xE0 | (r >> 12));
        out += char(0x80 | ((r >> 6) & 0x3F));
        out += char(0x80 | (r & 0x3F));
    } else {
        out += char(0xF0 | (r >> 18));
        out += char(0x80 | ((r >> 12) & 0x3F));
        out += char(0x80 | ((r >> 6) & 0x3F));
        out += char(0x80 | (r & 0x3F));
    }
}

std::string_view CutUTF8(std::string_view s, size_t max) {
    if (s.size() <= max) return s;
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    // A sequence is at most four bytes: never back off further, so that a run
    // of stray continuation bytes is cut like any other byte.
    size_t n = max;
    for (int back = 0; back < 3 && n > 0 && continuation(n); ++back) --n;
    if (continuation(n)) n = max;
    return s.substr(0, n);
}

}  // namespace sonarik
