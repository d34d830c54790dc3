// RestoreBackup: a backup archive brought back all or nothing. The entries it
// installs are extracted into a staging folder inside the data directory (so
// that the swap is a rename within one file system) and checked there without
// the store's lock; only the swap and the reload of the state hold it. A
// failure before or during the swap leaves the data directory as it was.
// Without replace the history merges: what this installation recorded stays,
// and the backup adds only what it lacks (restore_merge.h).
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "platform/regular_file.h"
#include "store/bad_copies.h"
#include "store/history_files.h"
#include "store/restore_merge.h"
#include "store/restore_staging.h"
#include "store/store.h"

namespace sonarik {

namespace {

namespace fs = std::filesystem;

// The archive read through callbacks over an InputFile: the path opens like
// every typed path (a pipe or a folder fails at once, a file is never read
// twice by name), and the zip reader can seek to the central directory.
class ZipReader {
public:
    explicit ZipReader(const InputFile& file)
        : file_(file), a_(archive_read_new()), fileBuf_(1 << 16), dataBuf_(1 << 16) {
        archive_read_support_format_zip(a_);
        archive_read_set_callback_data(a_, this);
        archive_read_set_read_callback(a_, readFile);
        archive_read_set_seek_callback(a_, seekFile);
        archive_read_set_skip_callback(a_, skipFile);
    }
    ~ZipReader() { archive_read_free(a_); }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    Status Open() {
        if (archive_read_open1(a_) != ARCHIVE_OK) return Fail("{}", errorText());
        return Ok();
    }
    // The next entry's header, nullptr after the last one.
    Result<archive_entry*> Next() {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a_, &e);
        if (r == ARCHIVE_EOF) return nullptr;
        if (r < ARCHIVE_WARN) return Fail("{}", errorText());
        return e;
    }
    // Hands the current entry's bytes to sink. Damaged data (a bad checksum
    // included) fails as a damaged archive, naming the entry; the sink's own
    // failure is passed on as it is.
    Status Read(const std::string& name, const std::function<Status(std::string_view)>& sink) {
        for (;;) {
            const la_ssize_t n = archive_read_data(a_, dataBuf_.data(), dataBuf_.size());
            if (n == 0) return Ok();
            if (n < 0) return Fail("open backup: {}: {}", name, errorText());
            TRY(sink(std::string_view(dataBuf_.data(), static_cast<size_t>(n))));
        }
    }

private:
    std::string errorText() const {
        const char* msg = archive_error_string(a_);
        return msg ? msg : "not a zip file";
    }

    static la_ssize_t readFile(struct archive* a, void* self, const void** out) {
        auto* z = static_cast<ZipReader*>(self);
        auto n = z->file_.ReadAt(z->pos_, z->fileBuf_);
        if (!n) {
            archive_set_error(a, EIO, "%s", n.error().message().c_str());
            return ARCHIVE_FATAL;
        }
        z->pos_ += static_cast<int64_t>(*n);
        *out = z->fileBuf_.data();
        return static_cast<la_ssize_t>(*n);
    }
    static la_int64_t seekFile(struct archive*, void* self, la_int64_t offset, int whence) {
        auto* z = static_cast<ZipReader*>(self);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? z->pos_ : z->file_.Size();
        if (base + offset < 0) return ARCHIVE_FATAL;
        z->pos_ = base + offset;
        return z->pos_;
    }
    static la_int64_t skipFile(struct archive*, void* self, la_int64_t request) {
        auto* z = static_cast<ZipReader*>(self);
        const int64_t skipped = std::clamp<int64_t>(z->file_.Size() - z->pos_, 0, request);
        z->pos_ += skipped;
        return skipped;
    }

    const InputFile& file_;
    struct archive* a_;
    std::vector<char> fileBuf_;  // the archive's bytes, which libarchive inflates from
    std::vector<char> dataBuf_;  // an entry's bytes
    int64_t pos_ = 0;
};

// What keeps an entry out of any backup, or nullptr for a plain file or a folder.
const char* refusedKind(archive_entry* e) {
    if (archive_entry_hardlink(e) != nullptr) return "a hard link";
    if (archive_entry_symlink(e) != nullptr) return "a symbolic link";
    switch (archive_entry_filetype(e)) {
        case AE_IFREG:
        case AE_IFDIR: return nullptr;
        case AE_IFLNK: return "a symbolic link";
        case AE_IFIFO: return "a named pipe";
        case AE_IFCHR:
        case AE_IFBLK: return "a device";
        case AE_IFSOCK: return "a socket";
        default: return "of an unknown kind";
    }
}

// A name that could point outside the data directory.
bool unsafeName(std::string_view name) {
    return name.find("..") != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           name.starts_with('/') || (name.size() > 1 && name[1] == ':');
}

// The file below samples/ or sessions/ that name designates, or empty.
std::string_view historyFileName(std::string_view name) {
    for (std::string_view kind : {kSamplesDir, kSessionsDir})
        if (name.size() > kind.size() + 1 && name.starts_with(kind) && name[kind.size()] == '/')
            return name.substr(kind.size() + 1);
    return {};
}

// A file entry that only a backup has.
bool isBackupMarker(std::string_view name) { return name == "config.json" || !historyFileName(name).empty(); }

// Where a file entry goes, relative to the data directory, or empty when this
// restore leaves it out. Day files lie directly in their folder: the store
// never reads a subfolder, so none is created.
std::string targetOf(std::string_view name, bool withConfig, bool withData) {
    if (unsafeName(name)) return "";
    if (name == "config.json") return withConfig ? std::string(name) : "";
    if (!withData) return "";
    if (name == "active-sessions.json") return std::string(name);
    const std::string_view file = historyFileName(name);
    if (file.find('/') != std::string_view::npos || !file.ends_with(".ndjson")) return "";
    return std::string(name);
}

// The bytes extraction may still write, and what set that bound.
class Budget {
public:
    Budget(const std::string& dataDir, int64_t archiveSize, const RestoreLimits& limits) {
        bound(limits.maxBytes, "the restore limit");
        bound(archiveSize > INT64_MAX / kRestoreMaxRatio ? INT64_MAX : archiveSize * kRestoreMaxRatio,
              fmt::format("{} times the archive's size", kRestoreMaxRatio));
        if (auto room = RoomOnDisk(dataDir, limits.freeSpaceMargin)) bound(*room, "the free disk space less a reserve");
    }

    Status Take(const std::string& name, size_t bytes) {
        left_ -= static_cast<int64_t>(bytes);
        if (left_ < 0) return Fail("backup too large: it expands past {} bytes, {} (at {})", limit_, why_, name);
        return Ok();
    }

private:
    void bound(int64_t limit, std::string why) {
        if (limit >= limit_) return;
        limit_ = left_ = limit;
        why_ = std::move(why);
    }

    int64_t limit_ = INT64_MAX;
    int64_t left_ = INT64_MAX;
    std::string why_;
};

// The files a restore installs, relative to the data directory, in archive order.
struct Extracted {
    std::vector<std::string> files;
    bool config = false;
    int64_t dataFiles = 0;
};

// Writes the current entry to target; fails unless every byte the entry
// declares arrived intact and reached the disk.
Status extractEntry(ZipReader& zip, archive_entry* e, const std::string& name, const std::string& target,
                    Budget& budget) {
    OutputFile out = TRY(OutputFile::Create(target));
    int64_t got = 0;
    TRY(zip.Read(name, [&](std::string_view chunk) -> Status {
        got += static_cast<int64_t>(chunk.size());
        TRY(budget.Take(name, chunk.size()));
        return out.Write(chunk);
    }));
    if (archive_entry_size_is_set(e) && got != archive_entry_size(e))
        return Fail("open backup: {}: incomplete, {} of {} bytes", name, got, archive_entry_size(e));
    return out.Finish();
}

// Extracts the entries this restore installs into staging, refusing the whole
// archive for a link or special file anywhere in it, for damaged data, and
// when no file entry marks it as a backup (a folder entry alone does not).
Result<Extracted> extractAll(ZipReader& zip, const RestoreStaging& staging, bool withConfig, bool withData,
                             Budget budget) {
    Extracted out;
    bool marked = false;
    std::set<std::string> seen;
    for (;;) {
        auto next = zip.Next();
        if (!next) return Wrapped("open backup", next.error());
        archive_entry* e = *next;
        if (e == nullptr) break;
        const char* rawName = archive_entry_pathname(e);
        const std::string name = rawName ? rawName : "";
        if (const char* kind = refusedKind(e)) return Fail("backup entry {} is {}, not a plain file", name, kind);
        if (archive_entry_filetype(e) == AE_IFDIR) continue;
        marked = marked || isBackupMarker(name);
        const std::string rel = targetOf(name, withConfig, withData);
        if (rel.empty()) continue;
        if (!seen.insert(rel).second) return Fail("backup entry {} appears twice", name);
        TRY(extractEntry(zip, e, name, staging.Incoming(rel), budget));
        out.files.push_back(rel);
        if (rel == "config.json") out.config = true;
        else if (rel != "active-sessions.json") ++out.dataFiles;
    }
    if (!marked) return Fail("this does not look like a Sonarik backup");
    return out;
}

// Renames made by the swap, undone in reverse order when a later one fails.
class Journal {
public:
    Status Move(const std::string& from, const std::string& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) return Fail("move {} to {}: {}", from, to, ec.message());
        done_.emplace_back(from, to);
        return Ok();
    }
    void Undo() {
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            std::error_code ec;
            fs::rename(it->second, it->first, ec);
        }
        done_.clear();
    }

private:
    std::vector<std::pair<std::string, std::string>> done_;
};

bool present(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// One file the swap puts in place, relative to the data directory: from its
// staged source; the file it replaces goes to aside, or when that is empty
// into the staging folder, to go with it.
struct Install {
    std::string rel, source, aside;
};

// Puts the files in place. With replaceHistory every other history file
// moves into the staging folder too.
Status swapIn(const std::string& dir, const RestoreStaging& staging, const std::vector<Install>& installs,
              bool replaceHistory) {
    Journal journal;
    auto moved = [&]() -> Status {
        for (const Install& in : installs) {
            const std::string target = JoinPath(dir, in.rel);
            if (present(target)) TRY(journal.Move(target, in.aside.empty() ? staging.Outgoing(in.rel) : in.aside));
            TRY(journal.Move(in.source, target));
        }
        if (!replaceHistory) return Ok();
        std::set<std::string> restored;
        for (const Install& in : installs) restored.insert(in.rel);
        for (const std::string& rel : HistoryFiles(dir))
            if (!restored.contains(rel)) TRY(journal.Move(JoinPath(dir, rel), staging.Outgoing(rel)));
        return Ok();
    }();
    if (!moved) journal.Undo();
    return moved;
}

// What a merging restore puts in place of the archive's history: the day
// files' unions, and the open sessions that may join (when it has any).
struct MergePlan {
    MergedDays days;
    std::optional<IncomingSessions> sessions;
};

// Plans the merge without the store's lock; openNow gives the IDs of the
// sessions open at this moment.
Result<MergePlan> planMerge(const DayFiles& days, const RestoreStaging& staging, const Extracted& got,
                            int64_t freeSpaceMargin, const std::function<std::set<std::string>()>& openNow) {
    std::vector<std::string> dayFiles;
    std::ranges::copy_if(got.files, std::back_inserter(dayFiles),
                         [](const std::string& rel) { return !historyFileName(rel).empty(); });
    MergePlan plan{TRY(MergeDays(days, staging, dayFiles, freeSpaceMargin)), std::nullopt};
    if (std::ranges::find(got.files, "active-sessions.json") != got.files.end())
        plan.sessions = TRY(ReadIncomingSessions(days, staging, openNow()));
    return plan;
}

// What the swap puts in place, in archive order. A merge installs a day
// file's union instead of the archive's file (none when nothing is added),
// and no active-sessions.json: the open sessions merge in memory.
std::vector<Install> installsOf(const Extracted& got, const RestoreStaging& staging, const MergedDays* merged) {
    std::vector<Install> installs;
    for (const std::string& rel : got.files) {
        std::string source = staging.Incoming(rel);
        if (merged) {
            if (rel == "active-sessions.json") continue;
            if (auto day = merged->find(rel); day != merged->end()) source = day->second.source;
        }
        if (!source.empty()) installs.push_back({rel, std::move(source), ""});
    }
    return installs;
}

// A config.json that no longer reads, which the swap keeps as a copy rather
// than replace unseen: why it does not read, and the copy's path.
struct KeptConfig {
    Error why;
    std::string copy;
};

std::optional<KeptConfig> keepUnreadableConfig(const ConfigFile& file, const Instant& now,
                                               std::vector<Install>& installs) {
    auto install = std::ranges::find(installs, std::string("config.json"), &Install::rel);
    if (install == installs.end() || !file.Exists()) return std::nullopt;
    auto current = file.Load();
    if (current) return std::nullopt;
    install->aside = BadCopyPath(file.Path(), now);
    return KeptConfig{current.error(), install->aside};
}

}  // namespace

void Store::removeRestoreLeftovers(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(JoinPath(dir, kStagingName), ec);
}

Result<RestoreResult> Store::RestoreBackup(const std::string& archivePath, bool withConfig, bool withData,
                                           bool replace) {
    std::unique_lock one(restoreMu_, std::try_to_lock);
    if (!one.owns_lock()) return Fail("another restore is running");
    auto input = InputFile::Open(archivePath);
    if (!input) return Wrapped("open backup", input.error());
    ZipReader zip(*input);
    if (auto opened = zip.Open(); !opened) return Wrapped("open backup", opened.error());

    removeRestoreLeftovers(dir_);
    const RestoreStaging staging = TRY(RestoreStaging::Create(dir_));
    const Extracted got =
        TRY(extractAll(zip, staging, withConfig, withData, Budget(dir_, input->Size(), restoreLimits_)));
    std::optional<Config> config;
    if (got.config) {
        auto parsed = [&]() -> Result<Config> {
            return ConfigFile::Parse(TRY(ReadFile(staging.Incoming("config.json"))));
        }();
        if (!parsed) return Wrapped("backup config.json", parsed.error());
        config = std::move(*parsed);
    }

    std::optional<MergePlan> merge;
    if (withData && !replace) {
        auto plan = planMerge(days_, staging, got, restoreLimits_.freeSpaceMargin, [&] {
            std::shared_lock shared(mu_);
            return openSessionIDsLocked();
        });
        if (!plan) return Wrapped("restore", plan.error());
        merge = std::move(*plan);
    }

    std::unique_lock lock(mu_);
    changedLocked();
    if (merge)
        if (auto again = RemergeChanged(days_, staging, merge->days); !again) return Wrapped("restore", again.error());
    std::vector<Install> installs = installsOf(got, staging, merge ? &merge->days : nullptr);
    const std::optional<KeptConfig> kept = keepUnreadableConfig(configFile_, clock_(), installs);
    if (auto swapped = swapIn(dir_, staging, installs, withData && replace); !swapped)
        return Wrapped("restore", swapped.error());
    if (kept)
        Logf("restore: the replaced config.json could not be read ({}); {}", kept->why.message(),
             KeptCopyNote(kept->copy));
    if (config) {
        adoptConfigLocked(std::move(*config));
        applySingleStationRuleLocked();
    }
    if (withData && replace) {
        live_.clear();
        loadActiveSessionsLocked();
    }
    if (merge && merge->sessions)
        addRestoredSessionsLocked(std::move(merge->sessions->sessions), std::move(merge->sessions->known));
    return RestoreResult{got.config, got.dataFiles};
}

std::set<std::string> Store::openSessionIDsLocked() const {
    std::set<std::string> ids;
    for (const auto& [stream, state] : live_)
        for (const auto& [key, s] : state.active) ids.insert(s.ID);
    return ids;
}

void Store::addRestoredSessionsLocked(std::vector<Session> sessions, std::set<std::string> known) {
    known.merge(openSessionIDsLocked());
    const Instant now = clock_();
    for (Session& s : sessions) {
        if (known.contains(s.ID)) continue;
        // Keys compare in the form the current setting keeps.
        reduceAddressLocked(s.IP, s.Key, now);
        if (auto it = live_.find(s.StreamID); it != live_.end() && it->second.active.contains(s.Key)) continue;
        known.insert(s.ID);
        std::string key = s.Key;
        live_[s.StreamID].active.emplace(std::move(key), std::move(s));
    }
    saveActiveSessionsLocked();
}

}  // namespace sonarik
