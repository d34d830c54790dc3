// The one UTF-8 decoder, with what is built on it: the validity scan, the
// repair of text from outside (both scan ASCII sixteen or eight bytes at a
// time, since most of what passes is ASCII), the encoder and the cut on a
// character boundary.
#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sonarik {

namespace {

// What a lead byte asks of its sequence: the length (0 when c leads none)
// and the bounds of the second byte, which exclude overlong forms (E0, F0),
// surrogates (ED) and code points past U+10FFFF (F4).
struct Lead {
    size_t length;
    unsigned char lo, hi;
};

Lead leadOf(unsigned char c) {
    auto byte = [](int b) { return static_cast<unsigned char>(b); };
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c >= 0xE0 && c <= 0xEF) return {3, byte(c == 0xE0 ? 0xA0 : 0x80), byte(c == 0xED ? 0x9F : 0xBF)};
    if (c >= 0xF0 && c <= 0xF4) return {4, byte(c == 0xF0 ? 0x90 : 0x80), byte(c == 0xF4 ? 0x8F : 0xBF)};
    return {0, 0, 0};
}

// How many bytes from s[i] on belong to the sequence its lead byte starts:
// lead.length when the sequence is whole and valid, less where it breaks off.
size_t fittingBytes(std::string_view s, size_t i, Lead lead) {
    size_t k = 1;
    unsigned char lo = lead.lo, hi = lead.hi;
    while (k < lead.length && i + k < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (b < lo || b > hi) break;
        lo = 0x80;
        hi = 0xBF;
        ++k;
    }
    return k;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// Whether any of the eight bytes in w is other than printable ASCII: at or
// above 0x80, below 0x20, or DEL.
bool needsLook(uint64_t w) {
    uint64_t below20 = (w - kOnes * 0x20) & ~w;
    uint64_t x = w ^ (kOnes * 0x7F);
    uint64_t del = (x - kOnes) & ~x;
    return ((w | below20 | del) & kHigh) != 0;
}

bool needsLook16(const char* p) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return needsLook(a) || needsLook(b);
}

// U+FFFE and U+FFFF: valid UTF-8, but no character, and XML refuses them.
bool isNonCharacter(char32_t r) { return r == 0xFFFE || r == 0xFFFF; }

// The length of the character at s[i] when the repair keeps it as it is; 0
// when it must go (a control character) or be replaced (ill-formed, or a
// noncharacter).
size_t cleanCharAt(std::string_view s, size_t i, LineBreaks lines) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) return 1;
    if (c < 0x80) return c == '\t' || (lines == LineBreaks::Keep && (c == '\n' || c == '\r')) ? 1 : 0;
    char32_t r;
    size_t n = DecodeUTF8(s, i, r);
    // U+0080-U+009F are the C1 control characters.
    return r <= 0x9F || isNonCharacter(r) ? 0 : n;
}

}  // namespace

size_t DecodeUTF8(std::string_view s, size_t i, char32_t& r) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    Lead lead = leadOf(c);
    r = c;
    if (lead.length <= 1) return lead.length;
    if (fittingBytes(s, i, lead) < lead.length) return 0;
    r = c & (0x7F >> lead.length);
    for (size_t k = 1; k < lead.length; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return lead.length;
}

size_t ValidUTF8Prefix(std::string_view s) {
    size_t i = 0;
    char32_t r;
    while (i < s.size()) {
        while (i + 8 <= s.size()) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & kHigh) break;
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

size_t CleanUTF8Prefix(std::string_view s, LineBreaks lines) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        while (i + 16 <= n && !needsLook16(s.data() + i)) i += 16;
        // Something in the next sixteen bytes needs a look: go through them
        // one character at a time, then back to the fast loop.
        const size_t stop = std::min(n, i + 16);
        while (i < stop) {
            size_t len = cleanCharAt(s, i, lines);
            if (len == 0) return i;
            i += len;
        }
    }
    return i;
}

std::string_view RepairUTF8(std::string_view s, LineBreaks lines, std::string& storage) {
    size_t clean = CleanUTF8Prefix(s, lines);
    if (clean == s.size()) return s;
    storage.clear();
    storage.reserve(s.size());
    size_t i = 0;
    while (true) {
        storage.append(s.substr(i, clean));
        i += clean;
        if (i >= s.size()) break;
        char32_t r;
        size_t n = DecodeUTF8(s, i, r);
        if (n == 0) {
            AppendUTF8(storage, 0xFFFD);
            i += std::max<size_t>(1, fittingBytes(s, i, leadOf(static_cast<unsigned char>(s[i]))));
        } else {
            if (isNonCharacter(r)) AppendUTF8(storage, 0xFFFD);
            i += n;  // a control character is dropped
        }
        clean = CleanUTF8Prefix(s.substr(i), lines);
    }
    return storage;
}

void RepairUTF8(std::string& s, LineBreaks lines) {
    std::string storage;
    if (RepairUTF8(s, lines, storage).data() != s.data()) s = std::move(storage);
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
