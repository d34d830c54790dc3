// The checksum (see checksum.h): the round and the final mixing
// of the xxHash64 design, with its published primes.
#include "base/checksum.h"

#include <bit>
#include <cstring>

namespace sonarik {

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kP3 = 0x165667B19E3779F9ULL;

uint64_t round(uint64_t acc, uint64_t word) { return std::rotl(acc + word * kP2, 31) * kP1; }

// Copying through memcpy allows any alignment; the word has the machine's byte order, so checksums
// differ between little- and big-endian hosts.
uint64_t load(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

uint64_t Checksum(std::string_view bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    uint64_t lanes[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    // An input of 45 bytes takes one pass here, then one 8-byte word and five single bytes below;
    // under 32 bytes the lanes keep their starting values.
    for (; end - p >= 32; p += 32)
        for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], load(p + 8 * i));
    uint64_t h = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
    h += bytes.size();
    for (; end - p >= 8; p += 8) h = std::rotl(h ^ round(0, load(p)), 27) * kP1 + kP3;
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and the
    // result would vary by platform.
    for (; p < end; ++p) h = std::rotl(h ^ (static_cast<uint8_t>(*p) * kP3), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

}  // namespace sonarik
