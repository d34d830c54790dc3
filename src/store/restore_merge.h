// A restore that merges (replace unticked) keeps what this installation
// recorded: each day file of the archive that is also here goes in as the
// union of both (day_file_merge.h), and the archive's open sessions join the
// current ones only where nothing is known of them. These plan that from the
// staged archive; RestoreBackup swaps the outcome in.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/records.h"
#include "store/day_file_merge.h"
#include "store/day_files.h"
#include "store/restore_staging.h"

namespace sonarik {

// What goes in for one day file of the archive.
struct MergedDay {
    DayFileStamp current;  // of the current file, when the union was made from it
    std::string source;    // the archive's file, the union, or empty: nothing, the current file holds it all
};
// By the day file's path relative to the data directory ("samples/2021-06-30.ndjson").
using MergedDays = std::map<std::string, MergedDay>;

// Makes the unions of the archive's day files (dayFiles) with the current
// ones, without the store's lock. Each union is a copy of the current file
// and more, so the disk must have room for both sides of every day on both,
// beside margin, the reserve of the recording.
Result<MergedDays> MergeDays(const DayFiles& days, const RestoreStaging& staging,
                             const std::vector<std::string>& dayFiles, int64_t margin);

// Makes again, under the store's lock, the unions of the day files that
// were appended to (or made, or replaced) since: now that the ingest waits,
// no line it wrote meanwhile is lost.
Status RemergeChanged(const DayFiles& days, const RestoreStaging& staging, MergedDays& merged);

// The archive's open sessions, and the session IDs that must not join again.
struct IncomingSessions {
    std::vector<Session> sessions;
    std::set<std::string> known;
};

// Reads the staged active-sessions.json; known is openNow (the IDs open when
// the restore began: the ingest may close one of them before the swap) and
// the IDs among them recorded as closed on either side.
Result<IncomingSessions> ReadIncomingSessions(const DayFiles& days, const RestoreStaging& staging,
                                              std::set<std::string> openNow);

}  // namespace sonarik
