// Store: the one owner of the data directory, the facade over its files. It
// keeps the catalogue and settings (config.json, through ConfigFile), the live
// state of every stream with its open sessions (active-sessions.json), appends
// samples and closed sessions to the day files (DayFiles) and answers the range
// queries over them. One reader-writer lock: changes and the ingest take it
// exclusively, reads share it, and the day files are read without it. Every
// result is a copy.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "model/records.h"
#include "store/config_file.h"
#include "store/day_files.h"
#include "store/geo_resolver.h"
#include "store/listener_addresses.h"

namespace sonarik {

// The chart's bucket of a sample: its time rounded to the nearest multiple of
// bucketSec (30 when not positive) counted from year 1, halfway up, in Unix seconds.
int64_t ChartBucketKey(const Instant& t, int64_t bucketSec);
// One "ALL" sample per bucket key with the summed listeners, ascending by time.
std::vector<Sample> ChartSeries(const std::unordered_map<int64_t, int64_t>& sums);

// How the polls of one stream went since the program started: for the
// metrics and the dashboard's health mark. Kept in memory only.
struct PollStats {
    int64_t Polls = 0;
    int64_t Failed = 0;  // polls whose sample came back offline
    Instant LastSuccess;  // zero until a poll succeeds
    std::chrono::nanoseconds LastTook{0};  // how long the last poll took
};

// How long a stream may bring no listener list before its open sessions
// close anyway (at their LastSeen), so that none stays open forever; also how
// long a closed session's End is remembered so that no later session of its
// Key overlaps it. Never shorter than the session gap.
inline constexpr int64_t kUnlistedBoundSec = 3600;

// What the poller knows of one poll beside its sample.
struct PollInfo {
    // The answer carried the listener list (an empty one too). A poll without
    // it (a failure, counts alone) closes no session: it says nothing about
    // who is still listening. An offline sample never carries one.
    bool listed = true;
    // The steady clock when the sample's Time was read. The time between two
    // polls of a stream is the steady clock's; where the wall clock moved
    // otherwise, it jumped. Zero: not measured, the wall clock alone counts.
    std::chrono::steady_clock::time_point steady{};
    std::chrono::nanoseconds took{0};  // how long the poll took
};

// One stream's row of the live dashboard: a copy made under the shared lock.
struct LiveStreamState {
    Stream stream;
    Sample sample;  // zero when nothing was ingested since start
    std::vector<Listener> listeners;
    int64_t active = 0;  // open sessions, including listeners missing within the gap
    PollStats polls;
};

// What forgetting an address changed: sessions removed or reduced (open ones
// included), and the day files replaced.
struct ForgetResult {
    int64_t sessions = 0;
    int64_t files = 0;
};

struct RestoreResult {
    bool Config = false;
    int64_t DataFiles = 0;
};

// Bounds on the bytes a restore extracts: a zip of a megabyte can inflate to
// gigabytes, and a full disk would stop the recording too. Extraction stops at
// the least of the free space minus the margin, kRestoreMaxRatio times the
// archive's size, and maxBytes.
struct RestoreLimits {
    int64_t freeSpaceMargin = int64_t{64} << 20;
    int64_t maxBytes = INT64_MAX;
};
inline constexpr int64_t kRestoreMaxRatio = 64;

// Receives the bytes of a download as they are produced; false stops the writer.
using ByteSink = std::function<bool(std::string_view)>;

class Store {
public:
    // Creates samples/ and sessions/, loads (or first writes) config.json and the
    // open sessions, and applies the single-station rule.
    static Result<std::unique_ptr<Store>> Open(const std::string& dir);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Stops the thread that writes active-sessions.json a second late; what it
    // had still to write stays unwritten, as after a kill (Shutdown writes it).
    ~Store();

    const std::string& Dir() const { return dir_; }

    // --- configuration and catalogue ---
    Settings GetSettings() const;
    // Normalises the values (and hashes a new plain password), then saves config.json.
    // Every change of the configuration is kept only when config.json was saved.
    Status SetSettings(Settings s);
    // Changes the current settings with fn, normalises and saves them, all under
    // the lock, so that two changes at once of different fields both stay. An
    // error of fn is returned with nothing changed. fn runs under the lock: a
    // new password must come hashed (HashPassword), a plain one is refused.
    Status UpdateSettings(const std::function<Status(Settings&)>& fn);
    Station PrimaryStation() const;
    std::string StationName(const std::string& stationID) const;
    Status UpdateStation(const std::string& stationID, const std::string& name);
    std::vector<Stream> Streams() const;
    std::pair<Stream, bool> StreamByID(const std::string& id) const;
    std::vector<Stream> EnabledStreams() const;
    // Gives a new stream an ID; the stored record comes back also when the save fails.
    std::pair<Stream, Status> SaveStream(Stream s);
    // Removes the stream and discards its open sessions unwritten.
    Status DeleteStream(const std::string& id);
    // Writes active-sessions.json; open sessions stay open for the next start.
    void Shutdown();

    // --- live state and sessions ---
    // Records one poll: live state, geo fields, sessions opened, extended and
    // closed, the sample appended, active-sessions.json kept (rewritten at most
    // once a second, the sessions opened in between journaled at once), and the
    // stream's PollStats counted. Never fails.
    void Ingest(const std::string& streamID, Sample sample, std::vector<Listener> listeners,
                const GeoResolver* geo, PollInfo poll = {});
    std::vector<LiveStreamState> Live() const;
    // Grows with every change of the live view or the configuration (an ingest,
    // settings, a station or stream saved or deleted, a clean, a restore): what
    // was built from them after reading a value is current while it stays.
    uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
    // Sessions closed and written to the day files since start.
    int64_t SessionsClosed() const { return sessionsClosed_.load(std::memory_order_relaxed); }

    // --- range queries over the day files (read without the lock) ---
    std::vector<Sample> SamplesRange(const std::string& streamID, Instant from, Instant to) const;
    // Listeners of the given streams summed per bucket; StreamID "ALL".
    std::vector<Sample> SamplesRangeMulti(const std::vector<std::string>& streamIDs, Instant from, Instant to,
                                          int64_t bucketSec) const;
    // Closed sessions of the range plus copies of the open ones ending now, sorted by Start.
    std::vector<Session> SessionsRange(Instant from, Instant to, const std::string& streamID) const;
    // The same sessions as SessionsRange, unsorted, handed out one by one without
    // holding them all: for pages that only aggregate. fn may take the session over.
    void VisitSessions(Instant from, Instant to, const std::string& streamID,
                       const std::function<void(Session&)>& fn) const;
    // The open sessions of the range alone (copies ending now), as VisitSessions hands them out last.
    void VisitOpenSessions(Instant from, Instant to, const std::string& streamID,
                           const std::function<void(Session&)>& fn) const;

    // --- whole-installation operations ---
    Status ExportBackup(const ByteSink& out, bool withConfig, bool withData) const;
    // All or nothing: every entry it installs is extracted beside the data and
    // checked (config.json through the loader used at start) before the swap,
    // which alone holds the lock. On failure the data directory is as before.
    // path names the archive file, a typed path or an upload alike.
    Result<RestoreResult> RestoreBackup(const std::string& path, bool withConfig, bool withData, bool replace);
    Status CleanData();

    // Removes every session of address (however it is written) from the
    // sessions day files, the open sessions and the live view; with reduce,
    // keeps them with the address in the current setting's form instead. Each
    // changed day file is replaced whole, so a crash leaves it old or new, and
    // its index goes. An error after some files leaves those replaced.
    Result<ForgetResult> ForgetAddress(std::string_view address, bool reduce);

    // --- retention: history older than retention_days leaves, when the setting says so ---
    // The first day retention keeps at the store's now (days since 1970-01-01);
    // nothing while it keeps every day (retention below one day).
    std::optional<int64_t> RetentionFirstKept() const;
    // The dates of history before that day, whatever the setting: what turning it on deletes at once.
    int64_t ExpiredDays() const;
    // With the setting on, deletes the day files dated before the first day
    // kept, with their index, each deletion logged; returns the files deleted.
    int64_t ApplyRetention();
    // When the daily deletion runs next: the local midnight after the store's now.
    Instant NextRetentionRun() const;

    // The clock used for "now" (default: the local wall clock); tests pin it.
    void SetClock(std::function<Instant()> clock) { clock_ = std::move(clock); }
    void SetRestoreLimits(RestoreLimits limits) { restoreLimits_ = limits; }
    // How long after its last rewrite an ingest may leave active-sessions.json
    // as it is (default one second); tests pin it.
    void SetSaveInterval(std::chrono::milliseconds interval);

    // The date of the earliest day file of either kind: where the recorded
    // history begins. Nothing when there is none.
    std::optional<CivilTime> FirstDay() const { return days_.First(); }

private:
    // A session closed within the last kUnlistedBoundSec: a session that
    // opens under its Key starts no earlier than its End.
    struct RecentEnd {
        std::string key;
        Instant end;
        Instant closed;  // the time of the poll that closed it
    };
    struct LiveState {
        Sample last;
        std::vector<Listener> listeners;
        std::unordered_map<std::string, Session> active;  // by listener Key
        std::unordered_map<std::string, Instant> recentEnds;  // by listener Key
        std::deque<RecentEnd> recentOrder;  // the same, in the order closed, for pruning
        // The wall clock less the steady clock at the stream's last measured
        // poll, in nanoseconds: it changes only when the wall clock jumps.
        std::optional<int64_t> clockOffset;
        PollStats polls;
    };

    explicit Store(std::string dir);

    Status loadConfigLocked();
    // Normalises c and makes it the configuration (saving it when a password is rehashed).
    void adoptConfigLocked(Config c);
    // Removes what an interrupted restore left in the data directory.
    static void removeRestoreLeftovers(const std::string& dir);
    // Removes the temporary files of day files that a crash left mid-replacement.
    static void removeRewriteLeftovers(const std::string& dir);
    Status saveConfigLocked();
    // Saves config.json; when that fails, cfg_ goes back to before (and the error is returned).
    Status commitConfigLocked(Config before);
    void loadActiveSessionsLocked();
    // Rewrites active-sessions.json whole and starts its journal afresh.
    void saveActiveSessionsLocked();
    // The IDs of every open session (the lock held in either mode).
    std::set<std::string> openSessionIDsLocked() const;
    // Opens the sessions of a merged backup beside the current ones: none
    // whose ID is known or open, none whose key is open in its stream.
    void addRestoredSessionsLocked(std::vector<Session> sessions, std::set<std::string> known);
    // Whether the ingest rewrites active-sessions.json itself: only when the
    // journal does not follow the file (at start, after a clean or a failed
    // write) or the save interval is zero; otherwise the saver thread rewrites
    // it within the interval, off the poll's path.
    bool activeSessionsDueLocked() const;
    // An ingest's end when it was not due: appends the sessions it opened (as
    // lines) to the journal and leaves the rewrite to the saver thread.
    void journalActiveSessionsLocked(std::string_view opened);
    void saverLoop();
    void applySingleStationRuleLocked();
    std::string nextID();
    // Appends the record to the day file of kind of day's local date; a failure is logged and returned.
    template <typename T>
    Status appendNDJSON(std::string_view kind, const Instant& day, const T& record);
    std::string path(std::string_view name) const;
    // The one way recorded history leaves the data directory: removes each file
    // (named relative to it) and the index of a day file, logging every file
    // removed after why; raises Changes().
    void removeHistoryLocked(const std::vector<std::string>& names, std::string_view why);
    // Brings a listener's address, and the key that may carry it, to the form
    // the settings keep (the geo fields come from the full address before).
    void reduceAddressLocked(std::string& ip, std::string& key, const Instant& day);
    // Brings the open sessions and the live listeners to the current address
    // setting: after it changed, and at open.
    void reduceLiveLocked();
    // Ends the session at its LastSeen and records it; false when it could not be written.
    bool closeSessionLocked(Session& s);
    // closeSessionLocked, and the End remembered for the stream's next session under the same Key.
    bool closeAndRememberLocked(LiveState& state, Session& s, const Instant& now);
    // Where the wall clock jumped since the stream's last poll: its open
    // sessions and remembered Ends move with it, and the jump is logged once.
    void followClockLocked(LiveState& state, const Instant& now, std::chrono::steady_clock::time_point steady);
    // Marks a change for Changes(); called with the lock held exclusively, so a
    // reader that sees the new value reads the changed state.
    void changedLocked() { changes_.fetch_add(1, std::memory_order_release); }

    mutable std::shared_mutex mu_;
    std::atomic<uint64_t> changes_{0};
    std::atomic<int64_t> sessionsClosed_{0};
    std::string dir_;
    DayFiles days_;
    ConfigFile configFile_;
    ListenerAddresses addresses_;
    Config cfg_;
    std::map<std::string, LiveState> live_;
    int64_t idSeq_ = 0;
    // The latest clock offset of any stream (see LiveState) and the steady
    // time it was measured at: one jump is logged once, not once per stream.
    std::optional<std::pair<int64_t, std::chrono::steady_clock::time_point>> clockOffset_;
    std::function<Instant()> clock_ = Instant::Now;
    std::mutex restoreMu_;  // one restore at a time: they share the staging folder
    RestoreLimits restoreLimits_;

    // active-sessions.json and its journal (under mu_).
    std::chrono::milliseconds saveInterval_{1000};
    std::chrono::steady_clock::time_point savedAt_{};  // the last rewrite
    bool journalFollows_ = false;  // the journal on disk extends the file on disk
    bool activeDirty_ = false;     // the open sessions changed since the last rewrite
    // The saver thread, started at the first ingest that leaves it a rewrite.
    std::mutex saverMu_;
    std::condition_variable saverWake_;
    std::optional<std::chrono::steady_clock::time_point> saveDue_;  // under saverMu_
    bool saverStop_ = false;                                         // under saverMu_
    std::thread saver_;
};

}  // namespace sonarik
