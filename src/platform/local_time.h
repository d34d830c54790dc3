// The local time zone's offset as the system knows it (TZ or /etc/localtime;
// the zone settings on Windows). Instant asks here for the offset of every
// local instant: the C library reports it only through functions that POSIX
// and Windows name and shape differently (localtime_r with tm_gmtoff,
// localtime_s without it).
#pragma once

#include <cstdint>

namespace sonarik {

// The local zone's offset from UTC in seconds at the Unix second; 0 when the
// system cannot tell.
int32_t LocalUTCOffset(int64_t unixSec);

}  // namespace sonarik
