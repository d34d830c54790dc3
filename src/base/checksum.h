// A 64-bit checksum in four independent lanes, fast enough to check every
// column of the day index each time a page reads it, and to tie the journal
// of newly opened sessions to the active-sessions.json it follows. It catches
// damage and mix-ups, not malice; readers check bounds on their own.
#pragma once

#include <cstdint>
#include <string_view>

namespace sonarik {

uint64_t Checksum(std::string_view bytes);

}  // namespace sonarik
