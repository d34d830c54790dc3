// The log sink: an appending file written under a mutex, one write per line,
// standard error until a file is opened.
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "base/instant.h"
#include "platform/appending_file.h"

namespace sonarik {

namespace {
std::mutex log_mu;
std::optional<AppendingFile> log_file;
}  // namespace

bool OpenLogFile(const std::string& path) {
    auto opened = AppendingFile::Open(path);
    if (!opened) return false;
    std::lock_guard lock(log_mu);
    log_file = std::move(*opened);
    return true;
}

void LogLine(std::string_view text) {
    CivilTime c = Instant::Now().Civil();
    std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", c.year, c.month, c.day, c.hour,
                                   c.minute, c.second, text);
    std::lock_guard lock(log_mu);
    if (log_file && log_file->Append(line)) return;
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

}  // namespace sonarik
