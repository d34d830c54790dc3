// POSIX: localtime_r reports the offset itself (tm_gmtoff).
#include <ctime>

#include "platform/local_time.h"

namespace sonarik {

int32_t LocalUTCOffset(int64_t unixSec) {
    const auto t = static_cast<time_t>(unixSec);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<int32_t>(tm.tm_gmtoff);
}

}  // namespace sonarik
