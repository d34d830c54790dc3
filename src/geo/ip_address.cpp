// Address and bound parsing for the geo database. Dotted quads are strict:
// four decimal parts of at most 255 without leading zeros, nothing around
// them. IPv6 text follows RFC 4291 (one "::", groups of up to four hex digits,
// an optional dotted quad at the end) and counts only when it maps IPv4.
#include "geo/ip_address.h"

#include <algorithm>
#include <array>

namespace sonarik::geo {

namespace {

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of a Unicode white-space character encoded at the start of s (0 if none).
size_t unicodeSpaceAtStart(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = s[0];
    if (isAsciiSpace(c)) return 1;
    if (s.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0))
        return 2;
    if (s.size() < 3) return 0;
    unsigned char c1 = s[1], c2 = s[2];
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                               // U+1680
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                               // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                               // U+3000
    return 0;
}

// Length of a Unicode white-space character encoded at the end of s (0 if none).
size_t unicodeSpaceAtEnd(std::string_view s) {
    if (s.empty()) return 0;
    if (isAsciiSpace(static_cast<unsigned char>(s.back()))) return 1;
    for (size_t n : {size_t{2}, size_t{3}}) {
        if (s.size() >= n && unicodeSpaceAtStart(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

// Reads a dotted quad filling all of s.
std::optional<uint32_t> parseDotted(std::string_view s) {
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
        size_t start = i;
        uint32_t octet = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
            octet = octet * 10 + static_cast<uint32_t>(s[i] - '0');
            ++i;
        }
        size_t digits = i - start;
        if (digits == 0 || octet > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
        value = (value << 8) | octet;
    }
    if (i != s.size()) return std::nullopt;
    return value;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads IPv6 text into 16 bytes; false when it is not an IPv6 address.
bool parseIPv6(std::string_view s, std::array<uint8_t, 16>& out) {
    out.fill(0);
    size_t n = 0;           // bytes filled
    int ellipsis = -1;      // byte position of "::"
    size_t i = 0;
    if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
        ellipsis = 0;
        i = 2;
        if (i == s.size()) return true;  // "::"
    }
    while (n < 16) {
        // A dotted quad may stand for the last 4 bytes.
        size_t end = i;
        while (end < s.size() && hexValue(s[end]) >= 0) ++end;
        if (end < s.size() && s[end] == '.') {
            if (n > 12) return false;
            auto v4 = parseDotted(s.substr(i));
            if (!v4) return false;
            out[n] = static_cast<uint8_t>(*v4 >> 24);
            out[n + 1] = static_cast<uint8_t>(*v4 >> 16);
            out[n + 2] = static_cast<uint8_t>(*v4 >> 8);
            out[n + 3] = static_cast<uint8_t>(*v4);
            n += 4;
            i = s.size();
            break;
        }
        size_t digits = end - i;
        if (digits == 0 || digits > 4) return false;
        uint32_t group = 0;
        for (size_t k = i; k < end; ++k) group = (group << 4) | static_cast<uint32_t>(hexValue(s[k]));
        out[n] = static_cast<uint8_t>(group >> 8);
        out[n + 1] = static_cast<uint8_t>(group);
        n += 2;
        i = end;
        if (i == s.size()) break;
        if (s[i] != ':') return false;
        ++i;
        if (i < s.size() && s[i] == ':') {
            if (ellipsis >= 0) return false;
            ellipsis = static_cast<int>(n);
            ++i;
            if (i == s.size()) break;
        } else if (i == s.size()) {
            return false;  // trailing single colon
        }
    }
    if (i != s.size()) return false;
    if (ellipsis < 0) return n == 16;
    if (n == 16) return false;  // "::" must stand for at least one group
    // Move the bytes after "::" to the end; zeros fill the gap.
    const size_t head = static_cast<size_t>(ellipsis);
    std::array<uint8_t, 16> full{};
    std::copy(out.begin(), out.begin() + head, full.begin());
    std::copy(out.begin() + head, out.begin() + n, full.end() - (n - head));
    out = full;
    return true;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    // Most fields begin and end with a plain character.
    if (s.empty()) return s;
    const unsigned char first = s.front(), last = s.back();
    if (first > ' ' && first < 0x80 && last > ' ' && last < 0x80) return s;
    while (size_t n = unicodeSpaceAtStart(s)) s.remove_prefix(n);
    while (size_t n = unicodeSpaceAtEnd(s)) s.remove_suffix(n);
    return s;
}

std::optional<uint32_t> parseIPv4(std::string_view s) {
    if (s.find(':') == std::string_view::npos) return parseDotted(s);
    std::array<uint8_t, 16> b;
    if (!parseIPv6(s, b)) return std::nullopt;
    for (int k = 0; k < 10; ++k) {
        if (b[k] != 0) return std::nullopt;
    }
    if (b[10] != 0xFF || b[11] != 0xFF) return std::nullopt;
    return (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | uint32_t{b[15]};
}

std::optional<uint32_t> parseBound(std::string_view s) {
    s = trimSpace(s);
    if (s.empty()) return std::nullopt;
    bool digits_only = true;
    for (char c : s) {
        if (c < '0' || c > '9') {
            digits_only = false;
            break;
        }
    }
    if (!digits_only) return parseIPv4(s);
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

}  // namespace sonarik::geo
