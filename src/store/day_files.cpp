// The day files' names, the append and the line walk. A line walk reads in
// blocks through the platform's InputFile and never holds more than one line
// of at most kMaxLine bytes, so a day of any size and a damaged file read in
// bounded memory.
#include "store/day_files.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "platform/regular_file.h"
#include "platform/utf8_path.h"

namespace sonarik {

namespace {

namespace fs = std::filesystem;

constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLine = 4 * 1024 * 1024;
constexpr std::string_view kDayFileSuffix = ".ndjson";

// Hands each line of the file to fn (LF ends a line, a CR before it is dropped,
// a last line without LF counts). A line that with its LF does not fit in
// kMaxLine is skipped whole, and the reading goes on after its LF: one
// damaged line must not hide the rest of the day.
void forEachLine(const std::string& file, const LineFn& fn) {
    auto in = InputFile::Open(file);
    if (!in) return;
    std::string buf(kInitialLineBuffer, '\0');
    size_t start = 0, end = 0;  // unconsumed bytes are buf[start, end)
    int64_t offset = 0;         // of the next read in the file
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
        auto n = in->ReadAt(offset, {buf.data() + end, buf.size() - end});
        if (!n || *n == 0) {
            if (end > start && !skipping) {
                std::string_view last(buf.data() + start, end - start);
                if (last.back() == '\r') last.remove_suffix(1);
                fn(last);
            }
            return;
        }
        offset += static_cast<int64_t>(*n);
        end += *n;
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

namespace {

int64_t dayNumber(const Instant& t) {
    const CivilTime c = t.Civil();
    return DaysFromCivil(c.year, c.month, c.day);
}

// Hands fn the day number and name of every day file in dir, in no order.
void forEachDayFile(const std::string& dir, const std::function<void(int64_t, const std::string&)>& fn) {
    std::error_code ec;
    for (fs::directory_iterator it(Utf8Path(dir), ec), endIt; !ec && it != endIt; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (auto day = DayOfFileName(name)) fn(*day, name);
    }
}

}  // namespace

std::string DayFiles::PathOf(std::string_view kind, std::string_view date) const {
    std::string name(date);
    name += kDayFileSuffix;
    return JoinPath(JoinPath(dir_, kind), name);
}

std::string DayFiles::IndexPathOf(std::string_view kind, std::string_view date) const {
    return JoinPath(JoinPath(JoinPath(dir_, kIndexDir), kind), std::string(date) + ".idx");
}

std::vector<std::string> DayFiles::IndexPathsOf(std::string_view kind, std::string_view date) const {
    std::vector<std::string> paths{IndexPathOf(kind, date)};
    if (kind == kSamplesDir) paths.push_back(IndexPathOf(kPlaysIndexDir, date));
    return paths;
}

Status DayFiles::Append(std::string_view kind, std::string_view date, std::string_view lines) const {
    return AppendFile(PathOf(kind, date), lines);
}

std::vector<std::string> DayFiles::Files(Instant from, Instant to, std::string_view kind) const {
    if (to < from) std::swap(from, to);
    const int64_t firstDay = dayNumber(from), lastDay = dayNumber(to);
    const std::string dir = JoinPath(dir_, kind);
    std::vector<std::pair<int64_t, std::string>> found;
    forEachDayFile(dir, [&](int64_t day, const std::string& name) {
        if (day >= firstDay && day <= lastDay) found.emplace_back(day, JoinPath(dir, name));
    });
    std::sort(found.begin(), found.end());
    std::vector<std::string> files;
    files.reserve(found.size());
    for (auto& [day, file] : found) files.push_back(std::move(file));
    return files;
}

std::vector<std::string> DayFiles::NamesBefore(int64_t day, std::string_view kind) const {
    std::vector<std::pair<int64_t, std::string>> found;
    forEachDayFile(JoinPath(dir_, kind), [&](int64_t d, const std::string& name) {
        if (d < day) found.emplace_back(d, name);
    });
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& [d, name] : found) names.push_back(std::move(name));
    return names;
}

std::optional<CivilTime> DayFiles::First() const {
    std::optional<int64_t> first;
    for (const char* kind : {kSamplesDir, kSessionsDir})
        forEachDayFile(JoinPath(dir_, kind), [&](int64_t day, const std::string&) {
            if (!first || day < *first) first = day;
        });
    if (!first) return std::nullopt;
    return CivilFromDays(*first);
}

size_t DayFiles::Bytes(Instant from, Instant to, std::string_view kind) const {
    size_t total = 0;
    for (const std::string& file : Files(from, to, kind)) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(Utf8Path(file), ec);
        if (!ec) total += static_cast<size_t>(size);
    }
    return total;
}

DayFiles::Tally DayFiles::Count(std::string_view kind) const {
    Tally tally;
    const std::string dir = JoinPath(dir_, kind);
    forEachDayFile(dir, [&](int64_t, const std::string& name) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(Utf8Path(JoinPath(dir, name)), ec);
        if (ec) return;  // vanished since the listing
        tally.files += 1;
        tally.bytes += static_cast<int64_t>(size);
    });
    return tally;
}

void DayFiles::Walk(Instant from, Instant to, std::string_view kind, const LineFn& fn) const {
    for (const std::string& file : Files(from, to, kind)) forEachLine(file, fn);
}

void DayFiles::WalkDay(std::string_view kind, std::string_view date, const LineFn& fn) const {
    forEachLine(PathOf(kind, date), fn);
}

}  // namespace sonarik
