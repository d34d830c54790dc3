// Day files seen through DayFiles (see day_source.h): listing and line walks
// are the store's own, so the index reads exactly what the range queries read.
#include "analytics/day_source.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "store/day_files.h"

namespace sonarik::analytics {

namespace {

std::vector<DayFile> withDays(const std::vector<std::string>& paths) {
    std::vector<DayFile> out;
    out.reserve(paths.size());
    for (const std::string& p : paths) {
        auto day = DayOfFileName(std::filesystem::path(p).filename().string());
        if (day) out.push_back({*day, p});
    }
    return out;
}

}  // namespace

std::string_view KindDir(Kind k) { return k == Kind::Sessions ? kSessionsDir : kSamplesDir; }

std::string_view IndexDir(Kind k) { return k == Kind::Plays ? kPlaysIndexDir : KindDir(k); }

std::vector<DayFile> DayFilesOf(const Store& st, Instant from, Instant to, Kind kind) {
    return withDays(DayFiles(st.Dir()).Files(from, to, KindDir(kind)));
}

std::vector<DayFile> AllDayFiles(const Store& st, Kind kind) {
    // Far enough either way for any date a file name can carry.
    const Instant first = Instant::FromUnix(DaysFromCivil(1, 1, 2) * 86400);
    const Instant last = Instant::FromUnix(DaysFromCivil(9999, 12, 30) * 86400);
    return withDays(DayFiles(st.Dir()).Files(first, last, KindDir(kind)));
}

std::string DayFilePath(const Store& st, Kind kind, int64_t day) {
    return DayFiles(st.Dir()).PathOf(KindDir(kind), DateText(CivilFromDays(day)));
}

Result<FileStamp> StampOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return Fail("{}: {}", path, ec.message());
    const auto mtime = std::filesystem::last_write_time(path, ec);
    if (ec) return Fail("{}: {}", path, ec.message());
    return FileStamp{static_cast<int64_t>(size),
                     std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count()};
}

void ForEachLineOfDay(const Store& st, Kind kind, int64_t day, const std::function<void(std::string_view)>& fn) {
    DayFiles(st.Dir()).WalkDay(KindDir(kind), DateText(CivilFromDays(day)), fn);
}

}  // namespace sonarik::analytics
