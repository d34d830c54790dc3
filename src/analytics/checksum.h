// The checksum of the index files: a 64-bit hash in four independent lanes,
// fast enough to check every column a page reads each time it reads it.
// It catches damage, not malice; the reader checks bounds on its own.
#pragma once

#include <cstdint>
#include <string_view>

namespace sonarik::analytics {

uint64_t Checksum(std::string_view bytes);

}  // namespace sonarik::analytics
