// Decoding of the SQLite 3 record format: varints and the header of serial
// types followed by the values' bytes. Used by the reader for every row; kept
// apart so that the decoding can be checked on hand-made payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "sqlite/value.h"

namespace sonarik::sqlite {

// Reads one varint from the front of in. Returns the number of bytes it took
// (1 to 9), or 0 when in ends before the varint does; out is then unchanged.
std::size_t ReadVarint(std::span<const std::uint8_t> in, std::uint64_t& out);

// Decodes a record into values, reusing the storage values already holds.
// Fails with "bad record header" when the header size cannot be read or
// exceeds the payload, and with "bad serial type %d" for the reserved types
// 10 and 11. A number cut off by the payload's end ends the list without
// error; a text or blob cut off is shortened to what remains.
Status DecodeRecord(std::span<const std::uint8_t> payload, std::vector<Value>& values);

}  // namespace sonarik::sqlite
