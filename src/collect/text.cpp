// Small text functions the server polls share: the lenient chunked decoding,
// the readable snippet of a body, integers, tag stripping, quoting for
// messages, UTF-8 checks and Base64 for the Basic credentials.
#include <array>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "collect/internal.h"

namespace sonarik::collect {

namespace {

// Takes unsigned char, so callers cast first. The set is fixed rather than locale-dependent, and
// it also holds \v and \f, which XML does not count as white space.
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Gives -1 for a character that is no hex digit. charRefAt uses it for decimal references too and
// rejects results above 9 itself.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A chunk size: hexadecimal with an optional "+", within int64; false otherwise.
bool parseChunkSize(std::string_view s, int64_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        int d = hexValue(c);
        if (d < 0) return false;
        // Tests before multiplying, so v never passes INT64_MAX. With v = 0x7FFFFFFFFFFFFFF and d
        // = 15 the limit is exactly v and the digit is taken; one more in v and the size is
        // refused.
        if (v > (uint64_t(std::numeric_limits<int64_t>::max()) - uint64_t(d)) / 16) return false;
        v = v * 16 + uint64_t(d);
    }
    out = int64_t(v);
    return true;
}

// Does not check r itself: callers pass code points that charRefAt has accepted, or U+FFFD.
// U+00E9, for example, takes the two-byte branch: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
void appendUTF8(std::string& out, char32_t r) {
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

// Leaves out NUL, most control characters, the surrogates, U+FFFE and U+FFFF. The parameter is 64
// bits wide so that charRefAt can test its number before narrowing it.
bool isXmlChar(uint64_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

// Returns the length of the reference at s[i], including "&" and ";", and sets r; returns 0 and
// leaves r alone when none starts there. For "&#65;" the digits end at j = 4, so r is 'A' and the
// result is 5. The index i must not lie past the end of s.
size_t charRefAt(std::string_view s, size_t i, char32_t& r) {
    static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const std::string_view rest = s.substr(i);
    for (const auto& [name, ch] : kNamed) {
        if (!rest.starts_with(name)) continue;
        r = ch;
        return name.size();
    }
    if (!rest.starts_with("&#")) return 0;
    size_t j = 2;
    // Only a lower-case x marks a hexadecimal reference, as in XML; "&#X41;" fails at the digit
    // test and stays text.
    const bool hex = j < rest.size() && rest[j] == 'x';
    if (hex) ++j;
    const size_t digitsStart = j;
    uint64_t v = 0;
    // Eight digits, leading zeros included, are the most that is read, so v cannot overflow. A
    // ninth digit stands where ";" is expected and the reference is refused.
    while (j < rest.size() && j - digitsStart < 8) {
        int d = hexValue(rest[j]);
        if (d < 0 || (!hex && d > 9)) break;
        v = v * (hex ? 16 : 10) + uint64_t(d);
        ++j;
    }
    if (j == digitsStart || j >= rest.size() || rest[j] != ';' || !isXmlChar(v)) return 0;
    r = char32_t(v);
    return j + 1;
}

// Decodes in a single pass and does not look at its own output again: "&amp;lt;" becomes "&lt;",
// not "<". An ampersand that starts no valid reference is copied as it is.
std::string decodeCharRefs(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t r;
        size_t len = s[i] == '&' ? charRefAt(s, i, r) : 0;
        if (len == 0) {
            out += s[i++];
            continue;
        }
        appendUTF8(out, r);
        i += len;
    }
    return out;
}

// Decodes one UTF-8 sequence at s[i]: its length and code point, or 0 when
// the bytes there are not valid UTF-8 (overlong forms and surrogates included).
size_t decodeUTF8(std::string_view s, size_t i, char32_t& r) {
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
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to the final return
    // 0, as do stray continuation bytes and F5 to FF.
    if (c >= 0xC2 && c <= 0xDF) {
        if (rest < 2 || !cont(i + 1)) return 0;
        r = (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        // The second byte carries the limits: after E0 a value below A0 would encode something
        // under U+0800, and after ED a value above 9F would be a surrogate.
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        if (rest < 3 || !cont(i + 1, lo, hi) || !cont(i + 2)) return 0;
        r = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // Likewise, after F0 a second byte below 90 would be overlong, and after F4 one above 8F
        // would pass U+10FFFF.
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        if (rest < 4 || !cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3)) return 0;
        r = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) | (char32_t(b(i + 2) & 0x3F) << 6) |
            (b(i + 3) & 0x3F);
        return 4;
    }
    return 0;
}

// Returns the number of leading bytes that are valid UTF-8, or s.size() when all are. The result
// falls between sequences, so a character cut off at the end is left out whole.
size_t validUTF8Prefix(std::string_view s) {
    size_t i = 0;
    char32_t r;
    while (i < s.size()) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= s.size()) {
            uint64_t word;
            // memcpy lets the word be read at any alignment. The mask tests the top bit of each
            // byte, so byte order does not matter.
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= s.size()) break;
        // The word may have failed on a later byte, so ASCII before that byte is stepped over
        // singly.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = decodeUTF8(s, i, r);
        if (n == 0) break;
        i += n;
    }
    return i;
}

// The result is a view into the caller's buffer and must not outlive it.
std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Accepts one optional sign and then decimal digits only, with no surrounding space. On failure
// out keeps its old value, which atoi relies on for its 0.
bool parseInt64(std::string_view s, int64_t& out) {
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    // Accumulate as a negative number so that INT64_MIN reads too.
    int64_t v = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        int d = c - '0';
        // Division truncates toward zero, which makes this limit exact: at v = -922337203685477580
        // the digit 8 still fits and gives INT64_MIN, while 9 is refused.
        if (v < (kMin + d) / 10) return false;
        v = v * 10 - d;
    }
    if (!neg) {
        // INT64_MIN has no positive counterpart, so "9223372036854775808" without a minus sign
        // must fail here before the negation.
        if (v == kMin) return false;
        v = -v;
    }
    out = v;
    return true;
}

// Text that is no integer or does not fit gives 0, so callers cannot tell it from a real zero.
int64_t atoi(std::string_view s) {
    int64_t v = 0;
    return parseInt64(trimSpace(s), v) ? v : 0;
}

// Reads a size line, copies that many bytes and repeats until a zero size.
// "4;x=1\r\nWiki\r\n0\r\n" gives "Wiki". Trailers after the zero chunk are not read.
std::string dechunk(std::string_view in) {
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t lf = in.find('\n', pos);
        if (lf == std::string_view::npos) break;
        std::string_view line = trimSpace(in.substr(pos, lf - pos));
        // Whatever follows a semicolon is a chunk extension and plays no part in the size.
        if (size_t semi = line.find(';'); semi != std::string_view::npos) line = trimSpace(line.substr(0, semi));
        int64_t size = 0;
        if (!parseChunkSize(line, size)) {
            // Not chunked after all, or the chunks end in garbage.
            if (out.empty()) return std::string(in);
            break;
        }
        pos = lf + 1;
        if (size == 0) break;
        size_t remaining = in.size() - pos;
        // Comparing with what remains avoids computing pos + size, which could wrap. A chunk cut
        // short yields the bytes that did arrive.
        if (uint64_t(size) > remaining) {
            out.append(in.substr(pos));
            break;
        }
        out.append(in.substr(pos, size_t(size)));
        pos += size_t(size);
        // The line break after the data may be CRLF, a bare LF or absent; without this step it
        // would be read as an empty size line and end the decoding.
        if (in.size() - pos >= 2 && in[pos] == '\r' && in[pos + 1] == '\n') {
            pos += 2;
        } else if (pos < in.size() && in[pos] == '\n') {
            pos += 1;
        }
    }
    return out;
}

// The limit n counts bytes of the input, not of the result, which can be longer: each undecodable
// byte turns into the three bytes of U+FFFD.
std::string snippet(std::string_view b, size_t n) {
    if (b.size() > n) b = b.substr(0, n);
    std::string out;
    out.reserve(b.size());
    size_t i = 0;
    while (i < b.size()) {
        char32_t r;
        size_t len = decodeUTF8(b, i, r);
        if (len == 0) {
            appendUTF8(out, 0xFFFD);
            i += 1;
            continue;
        }
        if (r == '\n' || r == '\r' || r == '\t') {
            out += ' ';
        } else if (r < 32) {
            out += '.';
        } else {
            out.append(b.substr(i, len));
        }
        i += len;
    }
    return out;
}

// A plain two-state scan without regard to quotes: an unclosed "<" drops the rest, and a ">"
// outside a tag is dropped too.
std::string stripTags(std::string_view s) {
    std::string out;
    bool inTag = false;
    for (char c : s) {
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
        } else if (!inTag) {
            out += c;
        }
    }
    return std::string(trimSpace(out));
}

std::string quote(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        char32_t r;
        size_t len = decodeUTF8(s, i, r);
        // Undecodable bytes are shown one by one, so a lone C3 appears as \xc3 and the message
        // itself stays valid UTF-8.
        if (len == 0) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            i += 1;
            continue;
        }
        switch (r) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (r < 0x20 || r == 0x7F) {
                    out += "\\x";
                    out += kHex[r >> 4];
                    out += kHex[r & 15];
                } else if ((r >= 0x80 && r < 0xA0) || r == 0x2028 || r == 0x2029 || r == 0xFEFF) {
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 15];
                } else {
                    out.append(s.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string base64(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // The uint8_t casts matter where char is signed: a byte from 0x80 up would otherwise
        // sign-extend and spoil the higher bits. "Man" packs to 0x4D616E and comes out as "TWFu".
        uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes left over are padded with zero bits and "=" to a full group of four: "M"
    // gives "TQ==" and "Ma" gives "TWE=".
    size_t rest = in.size() - i;
    if (rest == 1) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Only an empty name takes the default; one made of blanks is returned unchanged.
std::string adminUser(const Stream& s) {
    return s.AdminUser.empty() ? std::string("admin") : s.AdminUser;
}

}  // namespace sonarik::collect
