// active-sessions.json: the open sessions of every stream, carried across
// restarts. Written whole after every ingest and at shutdown, through a
// temporary file so a crash mid-write never loses them.
#include <mutex>
#include <set>

#include "base/files.h"
#include "base/json_writer.h"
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

}  // namespace

void Store::loadActiveSessionsLocked() {
    auto text = ReadFile(path("active-sessions.json"));
    if (!text) return;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(*text).get(root)) return;
    std::vector<Session> sessions;
    if (!ReadJSONList(root, sessions)) return;

    // A session is appended to its day file before active-sessions.json is
    // rewritten without it. If the process died in between, the file still
    // lists a session that is already recorded: drop those, so that it is not
    // closed (and written) a second time. A closed session lies in the file of
    // the date of its LastSeen, so only those few files are read.
    std::set<std::string> dates, recorded;
    for (const auto& s : sessions) dates.insert(DateText(s.LastSeen.Civil()));
    for (const auto& date : dates) {
        auto day = ReadFile(JoinPath(path(kSessionsDir), date + ".ndjson"));
        if (!day) continue;
        std::string_view rest = *day;
        while (!rest.empty()) {
            size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (auto id = leadingID(line); !id.empty()) recorded.emplace(id);
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        }
    }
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
