// The CSV writer behind the sessions and listeners exports: quoting and the
// guard against spreadsheet formulas live here alone, so no export can leave
// them out (the rules are listed in csv.h).
#include "web/csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace sonarik::web {

namespace {

bool formulaSign(char c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

bool formulaLike(std::string_view f) {
    return !f.empty() && (formulaSign(f.front()) || f.front() == '\t' || f.front() == '\r');
}

// Eight bytes at a time: a byte equal to one of the marks turns to zero in
// the word xor-ed with it, and (v - ones) & ~v & highs finds a zero byte.
// Exports write millions of short fields.
bool needsQuotes(std::string_view f) {
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    auto zeroIn = [](uint64_t v) { return (v - ones) & ~v & highs; };
    size_t i = 0;
    for (; i + 8 <= f.size(); i += 8) {
        uint64_t v;
        std::memcpy(&v, f.data() + i, sizeof v);
        if (zeroIn(v ^ (ones * ',')) | zeroIn(v ^ (ones * '"')) | zeroIn(v ^ (ones * '\r')) | zeroIn(v ^ (ones * '\n')))
            return true;
    }
    for (; i < f.size(); ++i)
        if (f[i] == ',' || f[i] == '"' || f[i] == '\r' || f[i] == '\n') return true;
    return false;
}

// Writes the field at at, which has room for fieldRoom(f) bytes; returns its end.
char* writeField(char* at, std::string_view f) {
    if (f.empty()) return at;
    // Nearly every field begins with a printable ASCII character that is no
    // formula sign and holds nothing to quote: it goes out as it is.
    const unsigned char first = static_cast<unsigned char>(f.front());
    const bool plainStart = first > ' ' && first < 0x80 && !formulaSign(f.front());
    const bool guard = !plainStart && formulaLike(f);
    const bool quote = needsQuotes(f) || (!plainStart && !guard && SpaceAt(f) > 0);
    if (quote) *at++ = '"';
    if (guard) *at++ = '\'';
    if (!quote) return std::copy(f.begin(), f.end(), at);
    for (char c : f) {
        if (c == '"') *at++ = '"';
        *at++ = c;
    }
    *at++ = '"';
    return at;
}

// Quotes, the guard and every character doubled.
size_t fieldRoom(std::string_view f) { return 2 * f.size() + 3; }

}  // namespace

void AppendCSVField(std::string& out, std::string_view f) {
    const size_t at = out.size();
    out.resize_and_overwrite(at + fieldRoom(f), [&](char* p, size_t) { return writeField(p + at, f) - p; });
}

// The record is written in place, once its room is made: exports write
// millions of records, and an append per field and separator would cost more
// than the fields themselves.
void AppendCSVRecord(std::string& out, std::initializer_list<std::string_view> fields) {
    size_t room = fields.size();
    for (std::string_view f : fields) room += fieldRoom(f);
    const size_t at = out.size();
    out.resize_and_overwrite(at + room, [&](char* p, size_t) {
        char* end = p + at;
        bool first = true;
        for (std::string_view f : fields) {
            if (!first) *end++ = ',';
            first = false;
            end = writeField(end, f);
        }
        *end++ = '\n';
        return end - p;
    });
}

}  // namespace sonarik::web
