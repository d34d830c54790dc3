// The import manager: finds an older installation's SQLite database files and
// imports their history in one background task, one import at a time, into the
// day files of a dedicated stream through the store's bulk importer. Its
// progress record is copied out under a mutex for the import page to show.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "store/bulk_importer.h"

namespace sonarik {
class Store;
}

namespace sonarik::importer {

// Phase texts, in the order an import passes through them.
inline constexpr const char* kPhaseStarting = "starting";
inline constexpr const char* kPhaseReadingLookups = "reading lookups";
inline constexpr const char* kPhaseImportingSessions = "importing sessions";
inline constexpr const char* kPhaseImportingSamples = "importing samples";
inline constexpr const char* kPhaseFinished = "finished";

// Rows between two progress updates of the Sessions and Samples counters.
inline constexpr int64_t kProgressStep = 50'000;

// The progress of the current or last import: all zero before the first one.
struct ImportStatus {
    bool Running = false;  // an import task is working
    bool Done = false;     // the last import has ended, with or without Err
    std::string Err;       // what ended the last import; empty on success
    std::string Phase;     // one of the phase texts above
    std::string File;      // base name of the database file being read
    std::string Table;     // table being read
    int64_t Sessions = 0;  // sessions imported; exact at the end of each table
    int64_t Samples = 0;   // listener samples imported; exact at the end of each table
    int64_t Skipped = 0;   // session rows skipped for a start outside the date window
    std::string Target;    // name of the stream that receives the history
    Instant StartedAt;
    Instant FinishedAt;  // zero while running
};

// The database files that a path the user typed names: the path itself when it
// is not a folder (whatever its extension), otherwise every *.db file (any
// letter case) in the folder and its immediate subfolders, sorted by bytes.
// Only regular files count: a named pipe or a device is never opened to wait on.
// Fails with "no path given", the file system's error for the path, "%s is a
// named pipe, not a file" (likewise a device), or "no .db files found under %s".
Result<std::vector<std::string>> DiscoverDBs(std::string_view path);

class Manager {
public:
    // Called after every change of the status during a run, outside the lock,
    // with a copy; always from the import task, so calls arrive in order.
    using Observer = std::function<void(const ImportStatus&)>;

    // store must outlive the manager. clock gives "now" for the status times
    // and the date window; flushThreshold the bytes of day-file lines held
    // before they are written (the bulk importer's own default unless tests
    // lower it).
    explicit Manager(const Store& store, std::function<Instant()> clock = Instant::Now,
                     int64_t flushThreshold = BulkImporter::kDefaultThreshold);
    // A running import is stopped at its next row, flushed and waited for.
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Starts importing files, in the given order, into the stream streamID;
    // targetName is shown as Target. Fails with "an import is already running"
    // and then changes nothing.
    sonarik::Status Start(std::vector<std::string> files, std::string streamID, std::string targetName);

    // A copy of the progress record, taken under the lock.
    ImportStatus GetStatus() const;
    bool Running() const;

    // For tests and diagnostics; set before Start.
    void SetObserver(Observer fn) { observer_ = std::move(fn); }

private:
    void run(std::stop_token stop, std::vector<std::string> files, std::string streamID);
    sonarik::Status importAll(const std::stop_token& stop, const std::vector<std::string>& files,
                              const std::string& streamID);
    // Applies change to the status under the lock; every change after Start.
    void set(const std::function<void(ImportStatus&)>& change);

    const Store& str_;
    const std::function<Instant()> clock_;
    const int64_t flushThreshold_;
    Observer observer_;

    mutable std::mutex mu_;  // over st_ and worker_
    ImportStatus st_;
    std::jthread worker_;  // last member: joined before the rest goes away
};

}  // namespace sonarik::importer
