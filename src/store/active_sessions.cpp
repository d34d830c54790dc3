// active-sessions.json: the open sessions of every stream, carried across
// restarts. Written whole after every ingest and at shutdown, through a
// temporary file so a crash mid-write never loses them.
#include <mutex>
#include <set>

#include "base/files.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "model/json.h"
#include "store/bad_copies.h"
#include "store/open_sessions.h"
#include "store/store.h"

namespace sonarik {

namespace {

// The "id" of a session line as the store writes it ({"id":"...",...}), or empty.
std::string_view leadingID(std::string_view line) {
    constexpr std::string_view prefix = "{\"id\":\"";
    if (!line.starts_with(prefix)) return {};
    line.remove_prefix(prefix.size());
    size_t end = line.find('"');
    return end == std::string_view::npos ? std::string_view{} : line.substr(0, end);
}

// The IDs among sessions whose record already stands whole in the sessions
// day file of its LastSeen's date (where a closed session is written).
std::set<std::string> alreadyRecorded(const DayFiles& days, const std::vector<Session>& sessions) {
    std::set<std::string> dates, wanted;
    for (const auto& s : sessions) {
        dates.insert(DateText(s.LastSeen.Civil()));
        wanted.insert(s.ID);
    }
    return RecordedSessionIDs(
        [&](const LineFn& fn) {
            for (const auto& date : dates) days.WalkDay(kSessionsDir, date, fn);
        },
        wanted);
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
        if (!s || s->ID.empty() || s->StreamID.empty() || s->Key.empty()) {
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
    // Rewritten at every poll of every stream: the rename keeps it whole across a
    // crash; an fsync each time would cost more than the poll itself.
    (void)WriteFileAtomic(path("active-sessions.json"), w.Text(), /*sync=*/false);
}

void Store::Shutdown() {
    std::unique_lock lock(mu_);
    saveActiveSessionsLocked();
}

}  // namespace sonarik
