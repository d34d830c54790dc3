// Planning a merging restore (see restore_merge.h).
#include "store/restore_merge.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "store/open_sessions.h"

namespace sonarik {

namespace {

// 9999-12-31T23:59:59Z: no day file is dated later.
constexpr int64_t kLastDayFileSecond = 253402300799;

// The kind and date ("samples", "2021-06-30") of a day file named by its path
// relative to the data directory.
std::pair<std::string, std::string> kindAndDate(const std::string& rel) {
    const size_t slash = rel.find('/');
    const size_t suffix = std::string_view(".ndjson").size();
    return {rel.substr(0, slash), rel.substr(slash + 1, rel.size() - slash - 1 - suffix)};
}

DayFileStamp currentStamp(const DayFiles& days, const std::string& rel) {
    const auto [kind, date] = kindAndDate(rel);
    return DayFileStampOf(days.PathOf(kind, date));
}

// The archive's file where there is no current one, else their union, or
// nothing when the current file holds every record.
Result<MergedDay> mergeDay(const DayFiles& days, const RestoreStaging& staging, const std::string& rel) {
    MergedDay d{currentStamp(days, rel), ""};
    if (!d.current.exists) {
        d.source = staging.Incoming(rel);
        return d;
    }
    const std::string out = staging.Merged(rel);
    std::error_code ec;
    std::filesystem::remove(out, ec);  // a union made from an older state of the file
    const auto [kind, date] = kindAndDate(rel);
    if (TRY(MergeDayFile(days, DayFiles(staging.IncomingRoot()), kind, date, out)) > 0) d.source = out;
    return d;
}

}  // namespace

Result<MergedDays> MergeDays(const DayFiles& days, const RestoreStaging& staging,
                             const std::vector<std::string>& dayFiles, int64_t margin) {
    uintmax_t need = 0;
    for (const std::string& rel : dayFiles)
        if (const DayFileStamp current = currentStamp(days, rel); current.exists)
            need += current.size + DayFileStampOf(staging.Incoming(rel)).size;
    const std::optional<int64_t> room = RoomOnDisk(staging.IncomingRoot(), margin);
    if (room && need > static_cast<uintmax_t>(*room))
        return Fail("no room to merge: the history to merge takes up to {} bytes, the free disk space less a reserve "
                    "is {}",
                    need, *room);
    MergedDays merged;
    for (const std::string& rel : dayFiles) merged[rel] = TRY(mergeDay(days, staging, rel));
    return merged;
}

Status RemergeChanged(const DayFiles& days, const RestoreStaging& staging, MergedDays& merged) {
    for (auto& [rel, day] : merged)
        if (currentStamp(days, rel) != day.current) day = TRY(mergeDay(days, staging, rel));
    return Ok();
}

// A closed session is filed under the day it ended, never before its
// LastSeen's day (a day before it at most, where the clocks went back), so
// only the days from there are read.
Result<IncomingSessions> ReadIncomingSessions(const DayFiles& days, const RestoreStaging& staging,
                                              std::set<std::string> openNow) {
    IncomingSessions in{{}, std::move(openNow)};
    const std::string text = TRY(ReadFile(staging.Incoming("active-sessions.json")));
    OpenSessionsText read = ReadOpenSessions(text);
    if (!read.unreadable.empty()) Logf("restore: the backup's open sessions are not added: {}", read.unreadable);
    if (read.skipped > 0)
        Logf("restore: {} open session(s) of the backup could not be read and are not added", read.skipped);
    std::set<std::string> wanted;
    Instant earliest;
    for (const Session& s : read.sessions) {
        if (in.known.contains(s.ID)) continue;
        if (wanted.empty() || s.LastSeen < earliest) earliest = s.LastSeen;
        wanted.insert(s.ID);
    }
    const Instant from = earliest.AddSeconds(-86400), to = Instant::FromUnix(kLastDayFileSecond);
    const DayFiles backup(staging.IncomingRoot());
    auto walk = [&](const LineFn& fn) {
        days.Walk(from, to, kSessionsDir, fn);
        backup.Walk(from, to, kSessionsDir, fn);
    };
    in.known.merge(RecordedSessionIDs(walk, wanted));
    in.sessions = std::move(read.sessions);
    return in;
}

}  // namespace sonarik
