// active-sessions.json: the open sessions of every stream, carried across
// restarts. Rewritten whole through a temporary file (so a crash mid-write
// never loses them) at most once a second, and at shutdown; between two
// rewrites every session an ingest opens is appended at once to a journal,
// active-sessions.journal, that extends the file it names by its checksum.
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/checksum.h"
#include "base/files.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "model/json.h"
#include "store/bad_copies.h"
#include "store/open_sessions.h"
#include "store/store.h"

namespace sonarik {

namespace {

// Whether a listed record can be resumed: it reads and has what the live
// state is keyed by.
bool resumable(const Result<Session>& s) { return s && !s->ID.empty() && !s->StreamID.empty() && !s->Key.empty(); }

// The "id" of a session line as the store writes it ({"id":"...",...}), or empty.
std::string_view leadingID(std::string_view line) {
    constexpr std::string_view prefix = "{\"id\":\"";
    if (!line.starts_with(prefix)) return {};
    line.remove_prefix(prefix.size());
    size_t end = line.find('"');
    return end == std::string_view::npos ? std::string_view{} : line.substr(0, end);
}

// The IDs among sessions whose record already stands whole in the sessions
// day file of its LastSeen's date (where a closed session is written) or of
// the day after: a listed LastSeen may be up to a second older than the End
// it was closed with, across midnight. A line cut short by a crash does not
// parse and so does not count.
std::set<std::string> alreadyRecorded(const DayFiles& days, const std::vector<Session>& sessions) {
    std::set<std::string> dates, wanted;
    for (const auto& s : sessions) {
        dates.insert(DateText(s.LastSeen.Civil()));
        dates.insert(DateText(s.LastSeen.AddSeconds(86'400).Civil()));
        wanted.insert(s.ID);
    }
    return RecordedSessionIDs(
        [&](const LineFn& fn) {
            for (const auto& date : dates) days.WalkDay(kSessionsDir, date, fn);
        },
        wanted);
}

constexpr const char* kJournal = "active-sessions.journal";

// The journal's first line: which text of active-sessions.json it extends.
std::string journalHeader(std::string_view snapshot) {
    return fmt::format("{{\"follows\":\"active-sessions.json\",\"bytes\":{},\"checksum\":\"{:016x}\"}}\n",
                       snapshot.size(), Checksum(snapshot));
}

// Adds to sessions the ones journal lists after its header when the header
// names snapshot, the text of active-sessions.json; whether it did. A journal
// that names another text (the file was rewritten after it, or replaced by a
// restore, or removed by a clean) adds nothing: what it listed is in that
// text or was meant to go. A line cut short by a crash does not parse and is
// left out; a session the file lists already is not added twice.
bool addJournaled(std::string_view journal, std::string_view snapshot, std::vector<Session>& sessions) {
    const std::string header = journalHeader(snapshot);
    if (!journal.starts_with(header)) return false;
    journal.remove_prefix(header.size());
    std::set<std::string> listed;
    for (const Session& s : sessions) listed.insert(s.ID);
    RecordParser parser;
    while (!journal.empty()) {
        size_t end = journal.find('\n');
        std::string_view line = journal.substr(0, end);
        journal.remove_prefix(end == std::string_view::npos ? journal.size() : end + 1);
        auto s = parser.Parse<Session>(line);
        if (!resumable(s) || !listed.insert(s->ID).second) continue;
        sessions.push_back(std::move(*s));
    }
    return true;
}

}  // namespace

OpenSessionsText ReadOpenSessions(std::string_view text) {
    OpenSessionsText out;
    auto records = ReadJSONArray<Session>(text);
    if (!records) {
        out.unreadable = records.error().message();
        return out;
    }
    for (Result<Session>& s : *records) {
        if (!resumable(s)) {
            ++out.skipped;
            continue;
        }
        out.sessions.push_back(std::move(*s));
    }
    return out;
}

std::set<std::string> RecordedSessionIDs(const std::function<void(const LineFn&)>& walk,
                                         const std::set<std::string>& wanted) {
    std::set<std::string> recorded;
    if (wanted.empty()) return recorded;
    RecordParser parser;
    walk([&](std::string_view line) {
        std::string_view id = leadingID(line);
        if (id.empty() || !wanted.count(std::string(id))) return;
        if (auto s = parser.Parse<Session>(line); s && s->ID == id) recorded.insert(s->ID);
    });
    return recorded;
}

void Store::loadActiveSessionsLocked() {
    journalFollows_ = false;  // until the journal on disk is found to follow the file read
    const std::string file = path("active-sessions.json");
    if (!FileExists(file)) return;
    // What cannot be read is kept beside the file before the next save writes
    // over it: the open sessions in it are not lost, only not resumed.
    auto text = ReadFile(file);
    if (!text) {
        Logf("active-sessions.json: open sessions not resumed: {}; {}", text.error().message(),
             KeptCopyNote(MoveBadFileAside(file, clock_())));
        return;
    }
    OpenSessionsText read = ReadOpenSessions(*text);
    if (!read.unreadable.empty() || read.skipped > 0) {
        const std::string kept = KeptCopyNote(KeepBadCopy(file, *text, clock_()));
        if (!read.unreadable.empty())
            Logf("active-sessions.json: open sessions not resumed: {}; {}", read.unreadable, kept);
        else
            Logf("active-sessions.json: {} open session(s) could not be read and were left out; {}", read.skipped,
                 kept);
    }
    auto journal = ReadFile(path(kJournal));
    journalFollows_ = journal && addJournaled(*journal, *text, read.sessions);

    // A session is appended to its day file before active-sessions.json is
    // rewritten without it (see Ingest). If the process died in between, the
    // file still lists a session that is already recorded: drop those, so that
    // it is not closed (and written) a second time.
    const std::set<std::string> recorded = alreadyRecorded(days_, read.sessions);
    for (auto& s : read.sessions) {
        if (recorded.count(s.ID)) continue;
        std::string key = s.Key;
        live_[s.StreamID].active[key] = std::move(s);
    }
}

void Store::saveActiveSessionsLocked() {
    JsonWriter w(2);
    size_t open = 0;
    for (const auto& [id, state] : live_) open += state.active.size();
    w.Reserve(open * 512);
    if (open == 0) {
        w.Null();
    } else {
        w.BeginArray();
        for (const auto& [id, state] : live_)
            for (const auto& [key, session] : state.active) WriteJSON(w, session);
        w.EndArray();
    }
    savedAt_ = std::chrono::steady_clock::now();
    activeDirty_ = false;
    // The rename keeps each file whole across a crash; an fsync each time
    // would cost more than the poll itself. The journal is started afresh
    // only after the file it follows is in place: a kill in between leaves
    // the old journal, which names the old text and so adds nothing to the
    // new one, which holds everything.
    journalFollows_ = WriteFileAtomic(path("active-sessions.json"), w.Text(), /*sync=*/false) &&
                      WriteFileAtomic(path(kJournal), journalHeader(w.Text()), /*sync=*/false);
}

// Why a kill between two rewrites loses no session and doubles none:
//  - a session opened since the last rewrite is in the journal, appended
//    before the ingest that opened it returned; the next start adds it;
//  - a session closed since then is in its day file, appended first; the
//    file and the journal may still list it, and the start drops every listed
//    session whose line stands whole in the day files (alreadyRecorded);
//  - what the kill does lose is what the ingests of the last second changed
//    in sessions already listed: their LastSeen, duration, address and place,
//    as if the kill had come just before those polls. A listener still
//    connected continues the session at the next poll; one gone meanwhile
//    ends it at the LastSeen listed.
bool Store::activeSessionsDueLocked() const { return saveInterval_.count() == 0 || !journalFollows_; }

void Store::journalActiveSessionsLocked(std::string_view opened) {
    // Sessions that cannot be appended to the journal go into the file at
    // once; should that fail too, the next ingest tries again.
    if (!opened.empty() && !AppendFile(path(kJournal), opened)) {
        saveActiveSessionsLocked();
        return;
    }
    activeDirty_ = true;
    std::lock_guard saver(saverMu_);
    if (!saver_.joinable()) saver_ = std::thread([this] { saverLoop(); });
    if (!saveDue_) {
        saveDue_ = savedAt_ + saveInterval_;
        saverWake_.notify_one();
    }
}

// Rewrites active-sessions.json when a rewrite is due, so that nothing an
// ingest changed waits longer than the save interval, whether or not another
// ingest follows. It takes the store's lock after letting go of its own (an
// ingest holds the store's lock when it takes this one), and shares it: no
// ingest or change runs meanwhile, so the file agrees with the memory, while
// the pages go on reading (the rewrite of 100,000 sessions takes a while).
// Of the state of the file only this thread writes under the shared lock.
void Store::saverLoop() {
    std::unique_lock saver(saverMu_);
    while (true) {
        saverWake_.wait(saver, [&] { return saverStop_ || saveDue_; });
        if (saverStop_) return;
        if (saverWake_.wait_until(saver, *saveDue_, [&] { return saverStop_; })) return;
        saveDue_.reset();
        saver.unlock();
        {
            std::shared_lock lock(mu_);
            if (activeDirty_) saveActiveSessionsLocked();
        }
        saver.lock();
    }
}

void Store::SetSaveInterval(std::chrono::milliseconds interval) {
    std::unique_lock lock(mu_);
    saveInterval_ = interval;
}

Store::~Store() {
    {
        std::lock_guard saver(saverMu_);
        saverStop_ = true;
    }
    saverWake_.notify_one();
    if (saver_.joinable()) saver_.join();
}

void Store::Shutdown() {
    std::unique_lock lock(mu_);
    saveActiveSessionsLocked();
}

}  // namespace sonarik
