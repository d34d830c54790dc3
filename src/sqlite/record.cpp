// Record decoding for the SQLite reader: varints, serial types and the values
// they describe. Every read is checked against the span it comes from, so a
// damaged record can shorten a row but never reach outside its payload.
#include "sqlite/record.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace sonarik::sqlite {

std::size_t ReadVarint(std::span<const std::uint8_t> in, std::uint64_t& out) {
    if (!in.empty() && in[0] < 0x80) {  // the common one-byte case
        out = in[0];
        return 1;
    }
    std::uint64_t v = 0;
    const std::size_t n = in.size() < 9 ? in.size() : 9;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 8) {  // the ninth byte gives all eight of its bits
            out = (v << 8) | in[i];
            return 9;
        }
        v = (v << 7) | (in[i] & 0x7f);
        if (in[i] < 0x80) {
            out = v;
            return i + 1;
        }
    }
    return 0;
}

namespace {

// Big-endian two's-complement integer of n bytes (1 to 8), sign-extended.
std::int64_t readBigEndianInt(const std::uint8_t* p, int n) {
    std::uint64_t v = (p[0] & 0x80) ? ~std::uint64_t{0} : 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

// Body bytes of an integer serial type 1 to 6.
constexpr int kIntSize[7] = {0, 1, 2, 3, 4, 6, 8};

template <typename T, typename Bytes>
void assignBytes(Value& slot, const Bytes* p, std::size_t n) {
    // Reusing a slot of the same kind keeps its allocation from the last row.
    if (auto* held = std::get_if<T>(&slot)) {
        held->assign(p, p + n);
    } else {
        slot.template emplace<T>(p, p + n);
    }
}

}  // namespace

Status DecodeRecord(std::span<const std::uint8_t> payload, std::vector<Value>& values) {
    std::uint64_t header_size = 0;
    std::size_t pos = ReadVarint(payload, header_size);
    if (pos == 0 || header_size > payload.size()) return Fail("bad record header");

    const auto header = payload.first(static_cast<std::size_t>(header_size));
    std::size_t body = header.size();
    std::size_t count = 0;
    auto next_slot = [&]() -> Value& {
        if (count == values.size()) values.emplace_back();
        return values[count++];
    };

    while (pos < header.size()) {
        std::uint64_t type = 0;
        const std::size_t len = ReadVarint(header.subspan(pos), type);
        if (len == 0) break;  // a serial type running past the header ends the list
        pos += len;
        const std::size_t left = payload.size() - body;
        const std::uint8_t* p = payload.data() + body;

        if (type == 0) {
            next_slot() = std::monostate{};
        } else if (type <= 6) {
            const int n = kIntSize[type];
            if (left < static_cast<std::size_t>(n)) break;
            next_slot() = readBigEndianInt(p, n);
            body += n;
        } else if (type == 7) {
            if (left < 8) break;
            const auto bits = static_cast<std::uint64_t>(readBigEndianInt(p, 8));
            next_slot() = std::bit_cast<double>(bits);
            body += 8;
        } else if (type == 8 || type == 9) {
            next_slot() = static_cast<std::int64_t>(type - 8);
        } else if (type == 10 || type == 11) {
            values.resize(count);
            return Fail("bad serial type {}", type);
        } else {
            std::uint64_t n = (type - 12) / 2;
            if (n > left) n = left;
            if (type % 2 == 0) {
                assignBytes<Blob>(next_slot(), p, n);
            } else {
                assignBytes<std::string>(next_slot(), reinterpret_cast<const char*>(p), n);
            }
            body += n;
        }
    }
    values.resize(count);
    return Ok();
}

std::optional<std::int64_t> ToInt(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    const auto* d = std::get_if<double>(&v);
    if (d == nullptr) return std::nullopt;
    // Out-of-range conversion is undefined in C++; saturate as SQLite does.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::isnan(*d)) return 0;
    if (*d >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (*d < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*d);
}

std::string ToText(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* b = std::get_if<Blob>(&v)) return std::string(b->begin(), b->end());
    return {};
}

}  // namespace sonarik::sqlite
