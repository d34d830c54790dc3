// DayFiles: the append-only day files of a data directory, samples/ and
// sessions/ with one YYYY-MM-DD.ndjson per date, one JSON record per line. A
// value that only names the folders, so the store, the bulk importer, the
// backup and the day index each hold their own; appends are whole lines in one
// write, so writers never need a lock, and readers walk the lines without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"

namespace sonarik {

inline constexpr const char* kSamplesDir = "samples";
inline constexpr const char* kSessionsDir = "sessions";
// The folder of the day index (derived from the day files), with one
// subfolder per kind and plays/ for the runs of the samples; its files go
// with their day file.
inline constexpr const char* kIndexDir = "index";
inline constexpr const char* kPlaysIndexDir = "plays";

// The day number (days since 1970-01-01) of a day file's name
// ("YYYY-MM-DD.ndjson"), or nothing for any other name, an impossible date included.
std::optional<int64_t> DayOfFileName(std::string_view name);

// Receives one line, without its LF (and without a CR before it).
using LineFn = std::function<void(std::string_view)>;

class DayFiles {
public:
    explicit DayFiles(std::string dataDir) : dir_(std::move(dataDir)) {}

    // The day file of kind (kSamplesDir or kSessionsDir) for date "YYYY-MM-DD".
    std::string PathOf(std::string_view kind, std::string_view date) const;
    // The index file of that kind (or kPlaysIndexDir) and date.
    std::string IndexPathOf(std::string_view kind, std::string_view date) const;
    // Every index file derived from the day file of kind and date.
    std::vector<std::string> IndexPathsOf(std::string_view kind, std::string_view date) const;
    // Appends lines (each ending in LF) to that file with one write, creating
    // it when missing; after a line cut short by a crash they start a line of
    // their own.
    Status Append(std::string_view kind, std::string_view date, std::string_view lines) const;

    // The day files of kind present for the local calendar days from..to
    // (either order), in date order. The folder is listed, never probed day
    // by day, so a range of centuries costs what the history holds.
    std::vector<std::string> Files(Instant from, Instant to, std::string_view kind) const;
    // The names ("YYYY-MM-DD.ndjson") of kind's day files dated before day
    // (days since 1970-01-01), in date order.
    std::vector<std::string> NamesBefore(int64_t day, std::string_view kind) const;
    // Their size in bytes together (a file that vanished counts 0).
    size_t Bytes(Instant from, Instant to, std::string_view kind) const;
    // How many day files of kind there are, and their bytes together.
    struct Tally {
        int64_t files = 0;
        int64_t bytes = 0;
    };
    Tally Count(std::string_view kind) const;
    // The date of the earliest day file of either kind: where the recorded
    // history begins. Nothing when there is none.
    std::optional<CivilTime> First() const;
    // Hands every line of those files to fn, day by day.
    void Walk(Instant from, Instant to, std::string_view kind, const LineFn& fn) const;
    // Hands every line of one day's file to fn; a missing file has none.
    void WalkDay(std::string_view kind, std::string_view date, const LineFn& fn) const;

private:
    std::string dir_;
};

}  // namespace sonarik
