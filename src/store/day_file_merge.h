// The union of two versions of one day file, for a restore that keeps what is
// newer: every line of the current file as it stands, then each line of the
// backup's version that the current one lacks. Two lines are the same record
// when they hold the same session (its ID) or the same sample (its time and
// stream); a line that is no record of its kind is the same only as the same
// bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/day_files.h"

namespace sonarik {

// What a day file was when it was read: one appended to, replaced, created or
// removed since has another stamp.
struct DayFileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime{};
    bool operator==(const DayFileStamp&) const = default;
};
DayFileStamp DayFileStampOf(const std::string& path);

// Writes to out (a new file) the current day file of kind and date and after
// it the backup's lines it lacks, each backup record once; returns how many
// lines that added. When the current file already holds them all (or is
// missing), out is not made and 0 comes back.
Result<int64_t> MergeDayFile(const DayFiles& current, const DayFiles& backup, std::string_view kind,
                             std::string_view date, const std::string& out);

}  // namespace sonarik
