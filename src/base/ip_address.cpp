// Address parsing: dotted quads, then IPv6 groups with the "::" gap filled in
// afterwards and a dotted quad allowed for the last four bytes.
#include "base/ip_address.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace sonarik {

std::optional<uint32_t> ParseIPv4(std::string_view s) {
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
        size_t start = i;
        uint32_t octet = 0;
        // Stopping after three digits keeps octet at 999 or less, so it cannot overflow. A fourth
        // digit is left in place and then fails the dot check or the end check.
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

std::optional<IPv6Bytes> ParseIPv6(std::string_view s) {
    IPv6Bytes out{};
    size_t n = 0;       // bytes filled
    int ellipsis = -1;  // byte position of "::"
    size_t i = 0;
    if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
        ellipsis = 0;
        i = 2;
        if (i == s.size()) return out;  // "::"
    }
    while (n < 16) {
        // A dotted quad may stand for the last 4 bytes.
        size_t end = i;
        while (end < s.size() && HexValue(s[end]) >= 0) ++end;
        // The scan stops at the first character that is not a hex digit, so a dot there means
        // these digits open a dotted quad. ParseIPv4 gets the whole rest of the text, so nothing
        // may follow the quad.
        if (end < s.size() && s[end] == '.') {
            if (n > 12) return std::nullopt;
            auto v4 = ParseIPv4(s.substr(i));
            if (!v4) return std::nullopt;
            for (size_t k = 0; k < 4; ++k) out[n + k] = static_cast<uint8_t>(*v4 >> (24 - 8 * k));
            n += 4;
            i = s.size();
            break;
        }
        size_t digits = end - i;
        if (digits == 0 || digits > 4) return std::nullopt;
        uint32_t group = 0;
        for (size_t k = i; k < end; ++k) group = (group << 4) | static_cast<uint32_t>(HexValue(s[k]));
        out[n] = static_cast<uint8_t>(group >> 8);
        out[n + 1] = static_cast<uint8_t>(group);
        n += 2;
        i = end;
        if (i == s.size()) break;
        if (s[i] != ':') return std::nullopt;
        ++i;
        if (i < s.size() && s[i] == ':') {
            if (ellipsis >= 0) return std::nullopt;
            // Only the start of the gap is known here; its length depends on the groups still to
            // come. "2001:db8::1" records 4 and ends with n at 6.
            ellipsis = static_cast<int>(n);
            ++i;
            if (i == s.size()) break;
        } else if (i == s.size()) {
            return std::nullopt;  // trailing single colon
        }
    }
    if (i != s.size()) return std::nullopt;
    // Without a gap all 16 bytes must have been written: "1:2:3" stops at 6 and is refused.
    if (ellipsis < 0) return n == 16 ? std::optional(out) : std::nullopt;
    if (n == 16) return std::nullopt;  // "::" must stand for at least one group
    // Move the bytes after "::" to the end; zeros fill the gap.
    const size_t head = static_cast<size_t>(ellipsis);
    IPv6Bytes full{};
    std::copy(out.begin(), out.begin() + head, full.begin());
    // For "2001:db8::1" head is 4 and n is 6, so bytes 4 and 5 move to 14 and 15, and bytes 4 to
    // 13 stay zero.
    std::copy(out.begin() + head, out.begin() + n, full.end() - (n - head));
    return full;
}

std::optional<uint32_t> ParseIPv4OrMapped(std::string_view s) {
    if (s.find(':') == std::string_view::npos) return ParseIPv4(s);
    auto b = ParseIPv6(s);
    if (!b) return std::nullopt;
    for (int k = 0; k < 10; ++k)
        if ((*b)[k] != 0) return std::nullopt;
    if ((*b)[10] != 0xFF || (*b)[11] != 0xFF) return std::nullopt;
    return (uint32_t{(*b)[12]} << 24) | (uint32_t{(*b)[13]} << 16) | (uint32_t{(*b)[14]} << 8) | uint32_t{(*b)[15]};
}

std::optional<std::string> TruncateAddress(std::string_view s) {
    if (auto v4 = ParseIPv4OrMapped(s)) return fmt::format("{}.{}.{}.0", *v4 >> 24, (*v4 >> 16) & 0xff, (*v4 >> 8) & 0xff);
    auto v6 = ParseIPv6(s);
    if (!v6) return std::nullopt;
    auto group = [&](size_t i) { return (unsigned{(*v6)[2 * i]} << 8) | (*v6)[2 * i + 1]; };
    return fmt::format("{:x}:{:x}:{:x}::", group(0), group(1), group(2));
}

}  // namespace sonarik
