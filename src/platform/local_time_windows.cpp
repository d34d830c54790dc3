// Windows: localtime_s has no offset field; the offset is the local fields
// read back as UTC (_mkgmtime) less the instant itself.
#include <ctime>

#include "platform/local_time.h"

namespace sonarik {

int32_t LocalUTCOffset(int64_t unixSec) {
    const auto t = static_cast<time_t>(unixSec);
    struct tm tm {};
    if (localtime_s(&tm, &t) != 0) return 0;
    const time_t asUTC = _mkgmtime(&tm);
    if (asUTC == static_cast<time_t>(-1)) return 0;
    return static_cast<int32_t>(asUTC - t);
}

}  // namespace sonarik
