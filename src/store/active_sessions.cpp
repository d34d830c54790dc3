// active-sessions.json: the open sessions of every stream, carried across
// restarts. Written whole after every ingest and at shutdown, through a
// temporary file so a crash mid-write never loses them.
#include <mutex>
#include <set>

#include "base/files.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "model/json.h"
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

// The open sessions listed in the file's text; a record that does not read
// (or lacks what the live state is keyed by) is counted in skipped and left
// out, so that one damaged record does not cost all the others.
std::vector<Session> readOpenSessions(const std::string& text, size_t& skipped) {
    std::vector<Session> sessions;
    auto records = ReadJSONArray<Session>(text);
    if (!records) {
        Logf("active-sessions.json: open sessions not resumed: {}", records.error().message());
        return sessions;
    }
    for (Result<Session>& s : *records) {
        if (!s || s->ID.empty() || s->StreamID.empty() || s->Key.empty()) {
            ++skipped;
            continue;
        }
        sessions.push_back(std::move(*s));
    }
    return sessions;
}

// The IDs among sessions whose record already stands whole in the sessions
// day file of its LastSeen's date (where a closed session is written). A line
// cut short by a crash does not parse and so does not count.
std::set<std::string> alreadyRecorded(const DayFiles& days, const std::vector<Session>& sessions) {
    std::set<std::string> dates, wanted, recorded;
    for (const auto& s : sessions) {
        dates.insert(DateText(s.LastSeen.Civil()));
        wanted.insert(s.ID);
    }
    RecordParser parser;
    for (const auto& date : dates) {
        days.WalkDay(kSessionsDir, date, [&](std::string_view line) {
            std::string_view id = leadingID(line);
            if (id.empty() || !wanted.count(std::string(id))) return;
            if (auto s = parser.Parse<Session>(line); s && s->ID == id) recorded.insert(s->ID);
        });
    }
    return recorded;
}

}  // namespace

void Store::loadActiveSessionsLocked() {
    auto text = ReadFile(path("active-sessions.json"));
    if (!text) return;
    size_t skipped = 0;
    std::vector<Session> sessions = readOpenSessions(*text, skipped);
    if (skipped > 0) Logf("active-sessions.json: {} open session(s) could not be read and were left out", skipped);

    // A session is appended to its day file before active-sessions.json is
    // rewritten without it (see Ingest). If the process died in between, the
    // file still lists a session that is already recorded: drop those, so that
    // it is not closed (and written) a second time.
    const std::set<std::string> recorded = alreadyRecorded(days_, sessions);
    for (auto& s : sessions) {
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
