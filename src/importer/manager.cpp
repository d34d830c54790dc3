// The import manager: Start, the progress record and the background run that
// reads each database file (lookups, then every sessions table, then every
// peaks table) and hands the records to one bulk importer for the whole run.
#include "importer/manager.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include "importer/rows.h"
#include "importer/table_names.h"
#include "sqlite/reader.h"
#include "store/bulk_importer.h"
#include "store/store.h"

namespace sonarik::importer {

namespace {

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The text "imp-<n>" in out, reusing its capacity.
void assignSessionID(std::string& out, int64_t n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.assign("imp-");
    out.append(buf, end);
}

// What a row function returns to end a scan when the manager is going away.
Error stopped() { return Error("import stopped"); }

// The store's bulk importer, replaced by a fresh one after every flush. It keeps
// each day buffer's capacity until it is dropped, and an import walks through
// time, so the buffers of days already written would hold memory in proportion
// to the whole import instead of the 96 MiB that a flush bounds.
class Bulk {
public:
    Bulk(const Store& store, int64_t threshold)
        : store_(store), threshold_(threshold), imp_(std::make_unique<BulkImporter>(store, threshold)) {}

    void AddSession(const Session& s) {
        imp_->AddSession(s);
        renewIfFlushed();
    }
    void AddSample(const Sample& s) {
        imp_->AddSample(s);
        renewIfFlushed();
    }
    void Flush() {
        imp_->Flush();
        imp_ = std::make_unique<BulkImporter>(store_, threshold_);
    }

private:
    // Nothing pending right after an add means that the add reached the threshold and flushed.
    void renewIfFlushed() {
        if (imp_->Pending() == 0) imp_ = std::make_unique<BulkImporter>(store_, threshold_);
    }

    const Store& store_;
    const int64_t threshold_;
    std::unique_ptr<BulkImporter> imp_;
};

}  // namespace

Manager::Manager(const Store& store, std::function<Instant()> clock, int64_t flushThreshold)
    : str_(store), clock_(std::move(clock)), flushThreshold_(flushThreshold) {}

Manager::~Manager() {
    // Not under mu_: the task's own changes of the status need the lock to finish.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

sonarik::Status Manager::Start(std::vector<std::string> files, std::string streamID, std::string targetName) {
    std::lock_guard lock(mu_);
    if (st_.Running) return Fail("an import is already running");
    // The last task set Running false in its final change and then returned at once.
    if (worker_.joinable()) worker_.join();

    ImportStatus previous = std::exchange(st_, ImportStatus{});
    st_.Running = true;
    st_.Phase = kPhaseStarting;
    st_.Target = std::move(targetName);
    st_.StartedAt = clock_();
    try {
        worker_ = std::jthread([this, files = std::move(files), id = std::move(streamID)](std::stop_token stop) mutable {
            run(std::move(stop), std::move(files), std::move(id));
        });
    } catch (const std::exception& e) {
        st_ = std::move(previous);
        return Fail("start import: {}", e.what());
    }
    return Ok();
}

ImportStatus Manager::GetStatus() const {
    std::lock_guard lock(mu_);
    return st_;
}

bool Manager::Running() const {
    std::lock_guard lock(mu_);
    return st_.Running;
}

void Manager::set(const std::function<void(ImportStatus&)>& change) {
    ImportStatus copy;
    {
        std::lock_guard lock(mu_);
        change(st_);
        if (observer_) copy = st_;
    }
    if (observer_) observer_(copy);
}

void Manager::run(std::stop_token stop, std::vector<std::string> files, std::string streamID) {
    sonarik::Status result;
    try {
        result = importAll(stop, files, streamID);
    } catch (const std::exception& e) {  // out of memory, most likely: the run ends, not the program
        result = Fail("import failed: {}", e.what());
    }
    const Instant finished = clock_();
    set([&](ImportStatus& st) {
        st.Running = false;
        st.Done = true;
        st.FinishedAt = finished;
        st.Phase = kPhaseFinished;
        if (!result) st.Err = result.error().message();
    });
}

sonarik::Status Manager::importAll(const std::stop_token& stop, const std::vector<std::string>& files,
                                   const std::string& streamID) {
    Bulk bulk(str_, flushThreshold_);
    int64_t sessionCounter = 0;  // numbers the sessions of the whole run: imp-1, imp-2, ...
    Session session;             // reused from row to row
    Sample sample;

    for (const std::string& file : files) {
        const std::string base = baseName(file);
        set([&](ImportStatus& st) {
            st.Phase = kPhaseReadingLookups;
            st.File = base;
        });
        auto opened = sqlite::Open(file);
        if (!opened) {
            bulk.Flush();
            return Wrapped(base, std::move(opened.error()));
        }
        sqlite::DB& db = *opened;
        const Lookups lk = LoadLookups(db);

        std::vector<std::string> sessionTables, sampleTables;
        for (const std::string& name : db.Tables()) {
            if (IsSessionsTable(name)) {
                sessionTables.push_back(name);
            } else if (IsSamplesTable(name)) {
                sampleTables.push_back(name);
            }
        }
        std::sort(sessionTables.begin(), sessionTables.end());
        std::sort(sampleTables.begin(), sampleTables.end());
        const DateWindow window = WindowAt(clock_());

        // Scans one table with fn, which counts its imported rows in count and
        // publishes every kProgressStep of them through counter; the remainder is
        // published at the end, also when the scan fails, so the counter always
        // matches what reached the bulk importer.
        auto importTable = [&](const std::string& table, int64_t ImportStatus::*counter,
                               const sqlite::RowFunc& fn, const int64_t& count) -> sonarik::Status {
            set([&](ImportStatus& st) { st.Table = table; });
            sonarik::Status scanned = db.Scan(table, fn);
            set([&](ImportStatus& st) { st.*counter += count % kProgressStep; });
            if (!scanned) {
                bulk.Flush();
                return Wrapped(base + "/" + table, std::move(scanned.error()));
            }
            return Ok();
        };

        set([&](ImportStatus& st) { st.Phase = kPhaseImportingSessions; });
        for (const std::string& table : sessionTables) {
            int64_t count = 0;
            auto onRow = [&](int64_t, std::span<const sqlite::Value> row) -> sonarik::Status {
                if (stop.stop_requested()) return std::unexpected(stopped());
                switch (SessionFromRow(row, table, lk, window, streamID, session)) {
                    case RowOutcome::Ignored: return Ok();
                    case RowOutcome::Skipped: set([](ImportStatus& st) { ++st.Skipped; }); return Ok();
                    case RowOutcome::Imported: break;
                }
                assignSessionID(session.ID, ++sessionCounter);
                bulk.AddSession(session);
                if (++count % kProgressStep == 0) set([](ImportStatus& st) { st.Sessions += kProgressStep; });
                return Ok();
            };
            TRY(importTable(table, &ImportStatus::Sessions, onRow, count));
        }

        set([&](ImportStatus& st) { st.Phase = kPhaseImportingSamples; });
        for (const std::string& table : sampleTables) {
            int64_t count = 0;
            auto onRow = [&](int64_t, std::span<const sqlite::Value> row) -> sonarik::Status {
                if (stop.stop_requested()) return std::unexpected(stopped());
                if (SampleFromRow(row, window, streamID, sample) != RowOutcome::Imported) return Ok();
                bulk.AddSample(sample);
                if (++count % kProgressStep == 0) set([](ImportStatus& st) { st.Samples += kProgressStep; });
                return Ok();
            };
            TRY(importTable(table, &ImportStatus::Samples, onRow, count));
        }

        (void)db.Close();
        bulk.Flush();
    }
    bulk.Flush();
    return Ok();
}

}  // namespace sonarik::importer
