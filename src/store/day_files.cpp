// The append-only day files (samples/ and sessions/, one YYYY-MM-DD.ndjson per
// date) and the walk over the files of a range of local calendar days.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/log.h"
#include "model/json.h"
#include "store/store.h"

namespace sonarik {

namespace {

constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLine = 4 * 1024 * 1024;
constexpr std::string_view kDayFileSuffix = ".ndjson";

// Hands each line of the file to fn (LF ends a line, a CR before it is dropped,
// a last line without LF counts). A line that with its LF does not fit in
// kMaxLine is skipped whole, and the reading goes on after its LF: one
// damaged line must not hide the rest of the day.
void forEachLine(const std::string& file, const std::function<void(std::string_view)>& fn) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string buf(kInitialLineBuffer, '\0');
    size_t start = 0, end = 0;  // unconsumed bytes are buf[start, end)
    bool skipping = false;      // inside an overlong line, up to its LF
    for (;;) {
        if (start > 0 && (end == buf.size() || start == end)) {
            std::memmove(buf.data(), buf.data() + start, end - start);
            end -= start;
            start = 0;
        }
        if (end == buf.size()) {
            if (buf.size() >= kMaxLine) {
                skipping = true;
                start = end = 0;
            } else {
                buf.resize(std::min(buf.size() * 2, kMaxLine));
            }
        }
        ssize_t n = ::read(fd, buf.data() + end, buf.size() - end);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (end > start && !skipping) {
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
            if (!skipping) fn(line);
            skipping = false;
            start = static_cast<size_t>(nl - buf.data()) + 1;
        }
    }
    ::close(fd);
}

}  // namespace

// The day number of a day file's name ("YYYY-MM-DD.ndjson"), or nothing for
// any other name, an impossible date included.
std::optional<int64_t> DayOfFileName(std::string_view name) {
    if (name.size() != 10 + kDayFileSuffix.size() || !name.ends_with(kDayFileSuffix)) return std::nullopt;
    int y = 0, m = 0, d = 0;
    auto field = [&](size_t at, size_t len, int& out) {
        auto [end, ec] = std::from_chars(name.data() + at, name.data() + at + len, out);
        return ec == std::errc() && end == name.data() + at + len;
    };
    if (name[4] != '-' || name[7] != '-' || !field(0, 4, y) || !field(5, 2, m) || !field(8, 2, d))
        return std::nullopt;
    const int64_t day = DaysFromCivil(y, m, d);
    if (DateText(CivilFromDays(day)) != name.substr(0, 10)) return std::nullopt;
    return day;
}

template <typename T>
Status Store::appendNDJSON(std::string_view kind, const Instant& day, const T& record) {
    std::string line = ToJSONLine(record);
    line += '\n';
    auto done = AppendFile(JoinPath(path(kind), DateText(day.Civil()) + std::string(kDayFileSuffix)), line);
    if (!done) Logf("day file: record not written: {}", done.error().message());
    return done;
}
template Status Store::appendNDJSON(std::string_view, const Instant&, const Sample&);
template Status Store::appendNDJSON(std::string_view, const Instant&, const Session&);

std::vector<std::string> Store::dayFiles(Instant from, Instant to, std::string_view kind) const {
    if (to < from) std::swap(from, to);
    CivilTime first = from.Civil(), last = to.Civil();
    const int64_t firstDay = DaysFromCivil(first.year, first.month, first.day);
    const int64_t lastDay = DaysFromCivil(last.year, last.month, last.day);
    // The folder is listed once instead of naming every day of the range: a
    // range of centuries then costs what the history holds, not millions of
    // paths and failed opens.
    const std::string dir = path(kind);
    std::vector<std::pair<int64_t, std::string>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), endIt; !ec && it != endIt; it.increment(ec)) {
        std::string name = it->path().filename().string();
        auto day = DayOfFileName(name);
        if (!day || *day < firstDay || *day > lastDay) continue;
        found.emplace_back(*day, JoinPath(dir, name));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> files;
    files.reserve(found.size());
    for (auto& [day, file] : found) files.push_back(std::move(file));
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
