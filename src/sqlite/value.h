// The values that the SQLite reader hands out for one row, and the conversions
// that callers apply to them. A value keeps the storage class the file gave it:
// the reader knows no declared column types, so values are positional and raw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sonarik::sqlite {

// A blob: its bytes, copied out of the file.
using Blob = std::vector<std::uint8_t>;

// Null, integer, float, text (the stored bytes, no change of encoding) or blob.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// An integer as it is; a float truncated toward zero (NaN gives 0, values
// beyond the 64-bit range saturate); null, text and blob give nullopt.
std::optional<std::int64_t> ToInt(const Value& v);

// A text as it is; a blob's bytes taken as text; anything else the empty text.
std::string ToText(const Value& v);

}  // namespace sonarik::sqlite
