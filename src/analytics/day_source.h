// The one place where the day index reads the day files: which files a range
// of days has, their size and modification time, and the walk over the lines
// of one file. Everything else in analytics goes through here, so a change in
// how the store keeps its day files is a change of this file alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "store/store.h"

namespace sonarik::analytics {

// Plays: the runs of the samples' day files (RunColumns).
enum class Kind : uint32_t { Sessions = 1, Samples = 2, Plays = 3 };

// The folder of the day files that the kind is read from.
std::string_view KindDir(Kind k);
// The folder of the kind's index files.
std::string_view IndexDir(Kind k);

struct DayFile {
    int64_t day = 0;  // days since 1970-01-01 of the file's date
    std::string path;
};

// What an index remembers of the day file it was built from.
struct FileStamp {
    int64_t size = 0;
    int64_t mtimeNanos = 0;
    bool operator==(const FileStamp&) const = default;
};

// The day files of kind for the calendar days of from..to (either order), in date order.
std::vector<DayFile> DayFilesOf(const Store& st, Instant from, Instant to, Kind kind);
// Every day file of kind the history holds, in date order.
std::vector<DayFile> AllDayFiles(const Store& st, Kind kind);
std::string DayFilePath(const Store& st, Kind kind, int64_t day);
// Fails when the file is gone.
Result<FileStamp> StampOf(const std::string& path);
// Hands every line of the day file to fn, as the range queries read it.
void ForEachLineOfDay(const Store& st, Kind kind, int64_t day, const std::function<void(std::string_view)>& fn);

}  // namespace sonarik::analytics
