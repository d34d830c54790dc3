// The append-only day files (samples/ and sessions/, one YYYY-MM-DD.ndjson per
// date) and the walk over the files of a range of local calendar days.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "model/json.h"
#include "store/store.h"

namespace sonarik {

namespace {

constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLine = 4 * 1024 * 1024;

// Hands each line of the file to fn (LF ends a line, a CR before it is dropped,
// a last line without LF counts). A line that with its LF does not fit in
// kMaxLine ends the reading of the file.
void forEachLine(const std::string& file, const std::function<void(std::string_view)>& fn) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string buf(kInitialLineBuffer, '\0');
    size_t start = 0, end = 0;  // unconsumed bytes are buf[start, end)
    for (;;) {
        if (start > 0 && (end == buf.size() || start == end)) {
            std::memmove(buf.data(), buf.data() + start, end - start);
            end -= start;
            start = 0;
        }
        if (end == buf.size()) {
            if (buf.size() >= kMaxLine) break;  // an overlong line: skip the rest of the file
            buf.resize(std::min(buf.size() * 2, kMaxLine));
        }
        ssize_t n = ::read(fd, buf.data() + end, buf.size() - end);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (end > start) {
                std::string_view last(buf.data() + start, end - start);
                if (last.back() == '\r') last.remove_suffix(1);
                fn(last);
            }
            break;
        }
        end += static_cast<size_t>(n);
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(buf.data() + start, '\n', end - start));
            if (!nl) break;
            std::string_view line(buf.data() + start, static_cast<size_t>(nl - (buf.data() + start)));
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            fn(line);
            start = static_cast<size_t>(nl - buf.data()) + 1;
        }
    }
    ::close(fd);
}

}  // namespace

template <typename T>
void Store::appendNDJSON(std::string_view kind, const Instant& day, const T& record) {
    std::string line = ToJSONLine(record);
    line += '\n';
    // A day file that cannot be appended to loses the line; recording goes on.
    (void)AppendFile(JoinPath(path(kind), DateText(day.Civil()) + ".ndjson"), line);
}
template void Store::appendNDJSON(std::string_view, const Instant&, const Sample&);
template void Store::appendNDJSON(std::string_view, const Instant&, const Session&);

std::vector<std::string> Store::dayFiles(Instant from, Instant to, std::string_view kind) const {
    if (to < from) std::swap(from, to);
    CivilTime first = from.Civil(), last = to.Civil();
    int64_t day = DaysFromCivil(first.year, first.month, first.day);
    const int64_t endDay = DaysFromCivil(last.year, last.month, last.day);
    const std::string dir = path(kind);
    std::vector<std::string> files;
    for (; day <= endDay; ++day) files.push_back(JoinPath(dir, DateText(CivilFromDays(day)) + ".ndjson"));
    return files;
}

void Store::forEachDay(Instant from, Instant to, std::string_view kind,
                       const std::function<void(std::string_view)>& fn) const {
    for (const std::string& file : dayFiles(from, to, kind)) forEachLine(file, fn);
}

size_t Store::dayFileBytes(Instant from, Instant to, std::string_view kind) const {
    size_t total = 0;
    struct stat st {};
    for (const std::string& file : dayFiles(from, to, kind))
        if (::stat(file.c_str(), &st) == 0) total += static_cast<size_t>(st.st_size);
    return total;
}

}  // namespace sonarik
