// The log sink: a FILE* appended to under a mutex, stderr until a file is opened.
#include "base/log.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "base/instant.h"

namespace sonarik {

namespace {
std::mutex log_mu;
FILE* log_file = nullptr;
}  // namespace

bool OpenLogFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "a");
    if (!f) {
        ::close(fd);
        return false;
    }
    std::lock_guard lock(log_mu);
    if (log_file) fclose(log_file);
    log_file = f;
    return true;
}

void LogLine(std::string_view text) {
    CivilTime c = Instant::Now().Civil();
    std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", c.year, c.month, c.day, c.hour,
                                   c.minute, c.second, text);
    std::lock_guard lock(log_mu);
    FILE* out = log_file ? log_file : stderr;
    fwrite(line.data(), 1, line.size(), out);
    fflush(out);
}

}  // namespace sonarik
