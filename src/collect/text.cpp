// Small text functions the server polls share: the lenient chunked decoding,
// the readable snippet of a body, integers, tag stripping, character
// references, quoting for messages and the admin user of the Basic credentials.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "collect/text.h"

namespace sonarik::collect {

namespace {

// A chunk size: hexadecimal with an optional "+", within int64; false otherwise.
bool parseChunkSize(std::string_view s, int64_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        int d = HexValue(c);
        if (d < 0) return false;
        // Tests before multiplying that v * 16 + d stays within INT64_MAX. For d = 15 the bound is
        // 2^59 - 1: that v still gives exactly INT64_MAX, while 2^59 is refused.
        if (v > (uint64_t(std::numeric_limits<int64_t>::max()) - uint64_t(d)) / 16) return false;
        v = v * 16 + uint64_t(d);
    }
    out = int64_t(v);
    return true;
}

// One past the last code point: what charRefAt gives for any larger value.
constexpr uint64_t kPastUnicode = 0x110000;

}  // namespace

bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// For "&#x41;" the digits start at 3, the loop stops at the semicolon at 5, r becomes 0x41 and the
// result is 6. r is written only when the result is not 0, so callers must look at the length
// first.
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
    // Only a lower-case x marks hexadecimal. "&#X41;" is taken as decimal, finds no digit and
    // counts as no reference.
    const bool hex = j < rest.size() && rest[j] == 'x';
    if (hex) ++j;
    const size_t digitsStart = j;
    uint64_t v = 0;
    while (j < rest.size()) {
        int d = HexValue(rest[j]);
        // HexValue also accepts letters, so decimal references have to refuse values above 9:
        // "&#1a;" stops at the "a", which is not a semicolon, and is left as text.
        if (d < 0 || (!hex && d > 9)) break;
        // Past U+10FFFF every value names the same nothing: stop counting there.
        v = std::min<uint64_t>(v * (hex ? 16 : 10) + uint64_t(d), kPastUnicode);
        ++j;
    }
    if (j == digitsStart || j >= rest.size() || rest[j] != ';') return 0;
    r = char32_t(v);
    return j + 1;
}

void appendCharRef(std::string& out, char32_t r) {
    if (isXmlChar(r)) {
        AppendUTF8(out, r);
    } else if (r >= 0x20) {
        // Also catches the 0x110000 that charRefAt gives for oversized values, so AppendUTF8 is
        // not handed a number that is no code point.
        AppendUTF8(out, 0xFFFD);
    }
}

std::string decodeCharRefs(std::string_view s) {
    std::string out;
    // Enough for the whole result, since a reference is longer than the UTF-8 of what it names.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t r;
        size_t len = s[i] == '&' ? charRefAt(s, i, r) : 0;
        if (len == 0) {
            out += s[i++];
            continue;
        }
        appendCharRef(out, r);
        // Moving past the whole reference means that the text it produced is not scanned again.
        i += len;
    }
    return out;
}

// out is written only on success. readCount and atoi depend on that to keep their earlier value
// when the text does not read. A lone sign fails like empty text.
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
        // Division rounds toward zero, which makes this the exact lower bound for v. At v =
        // -922337203685477580 a digit 8 passes and gives INT64_MIN, while a digit 9 moves the
        // bound to -922337203685477579 and is refused.
        if (v < (kMin + d) / 10) return false;
        v = v * 10 - d;
    }
    if (!neg) {
        // INT64_MIN has no positive counterpart in int64_t, so negating it would overflow:
        // "-9223372036854775808" reads, the same digits without the minus do not.
        if (v == kMin) return false;
        v = -v;
    }
    out = v;
    return true;
}

// The whole text must be a number: "12a" gives 0, not the 12 that the C function of this name
// would give.
int64_t atoi(std::string_view s) {
    int64_t v = 0;
    return parseInt64(TrimSpace(s), v) ? v : 0;
}

// At the top of each round pos stands at the start of a size line. "4\r\nWiki\r\n0\r\n\r\n" reads
// size 4, copies "Wiki", skips the CR LF and stops at size 0. Trimming the line takes off its CR,
// so bare LF line ends work too.
std::string dechunk(std::string_view in) {
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t lf = in.find('\n', pos);
        if (lf == std::string_view::npos) break;
        std::string_view line = TrimSpace(in.substr(pos, lf - pos));
        // A chunk extension is cut off before the size is read: "1a;name=x" gives 26.
        if (size_t semi = line.find(';'); semi != std::string_view::npos) line = TrimSpace(line.substr(0, semi));
        int64_t size = 0;
        if (!parseChunkSize(line, size)) {
            // Not chunked after all, or the chunks end in garbage.
            if (out.empty()) return std::string(in);
            break;
        }
        pos = lf + 1;
        // The zero chunk ends the body, and trailer lines after it are not copied.
        if (size == 0) break;
        size_t remaining = in.size() - pos;
        // Comparing before adding keeps pos within the input even for a huge announced size, so
        // the subtraction in the line-end test below cannot wrap.
        if (uint64_t(size) > remaining) {
            out.append(in.substr(pos));
            break;
        }
        out.append(in.substr(pos, size_t(size)));
        pos += size_t(size);
        // The line end after the data is optional: CR LF, a bare LF or nothing at all, in which
        // case the next size line starts right here.
        if (in.size() - pos >= 2 && in[pos] == '\r' && in[pos + 1] == '\n') {
            pos += 2;
        } else if (pos < in.size() && in[pos] == '\n') {
            pos += 1;
        }
    }
    return out;
}

std::string snippet(std::string_view b, size_t n) {
    // The cut counts bytes and may split a character; its leftover bytes then fail to decode and
    // show up as U+FFFD. As that takes three bytes, the result can be longer than n.
    if (b.size() > n) b = b.substr(0, n);
    std::string out;
    out.reserve(b.size());
    size_t i = 0;
    while (i < b.size()) {
        char32_t r;
        size_t len = DecodeUTF8(b, i, r);
        if (len == 0) {
            AppendUTF8(out, 0xFFFD);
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

// Working byte by byte does no harm to UTF-8, as "<" and ">" never occur inside a multi-byte
// character. A ">" outside a tag is dropped as well, and an unclosed "<" drops everything after
// it.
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
    return std::string(TrimSpace(out));
}

std::string quote(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        char32_t r;
        size_t len = DecodeUTF8(s, i, r);
        if (len == 0) {
            // char may be signed; without the cast a byte such as 0xE9 could be negative and index
            // outside kHex. It comes out as \xe9.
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
                // Everything here is below 0x80, so two hexadecimal digits are enough: 0x1B gives
                // \x1b.
                if (r < 0x20 || r == 0x7F) {
                    out += "\\x";
                    out += kHex[r >> 4];
                    out += kHex[r & 15];
                } else if ((r >= 0x80 && r < 0xA0) || r == 0x2028 || r == 0x2029 || r == 0xFEFF) {
                    out += "\\u";
                    // These code points would be invisible or break the line in a message. All fit
                    // in 16 bits, so four digits suffice: the shifts 12, 8, 4 and 0 turn U+2028
                    // into 2, 0, 2, 8.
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

std::string adminUser(const Stream& s) {
    return s.AdminUser.empty() ? std::string("admin") : s.AdminUser;
}

}  // namespace sonarik::collect
