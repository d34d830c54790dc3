// The ingest: every poll's sample and listener list become live state, geo
// fields, listening sessions opened, extended and closed by the listener's Key
// and the session gap, and lines in the day files. Live hands out the copy the
// dashboard shows.
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "base/log.h"
#include "model/json.h"
#include "store/store.h"

namespace sonarik {

namespace {

constexpr int64_t kYear2000 = 946'684'800;  // 2000-01-01T00:00:00Z in Unix seconds

// The seconds a listener can have been connected at now: from 0 to the time
// since 2000-01-01. A server's broken counter or hostile answer outside that
// would give a start no instant can hold (and overflow on the way there).
int64_t plausibleConnected(int64_t connected, const Instant& now) {
    int64_t most = 0;
    if (__builtin_sub_overflow(now.UnixSeconds(), kYear2000, &most) || most < 0) most = 0;
    return std::clamp<int64_t>(connected, 0, most);
}

}  // namespace

template <typename T>
Status Store::appendNDJSON(std::string_view kind, const Instant& day, const T& record) {
    std::string line = ToJSONLine(record);
    line += '\n';
    auto done = days_.Append(kind, DateText(day.Civil()), line);
    if (!done) Logf("day file: record not written: {}", done.error().message());
    return done;
}

void Store::Ingest(const std::string& streamID, Sample sample, std::vector<Listener> listeners,
                   const GeoResolver* geo, std::chrono::nanoseconds took) {
    std::unique_lock lock(mu_);
    const Instant now = sample.Time;
    LiveState& state = live_[streamID];

    if (geo) {
        for (Listener& l : listeners) {
            if (l.IP.empty()) continue;
            GeoLocation g = geo->Lookup(l.IP);
            l.Country = std::move(g.Country);
            l.CountryName = std::move(g.CountryName);
            l.Region = std::move(g.Region);
            l.City = std::move(g.City);
        }
    }

    for (Listener& l : listeners) reduceAddressLocked(l.IP, l.Key, now);

    // Sessions opened while active-sessions.json is not due for a rewrite go
    // to its journal at once, so that a kill before the rewrite loses none.
    const bool saveNow = activeSessionsDueLocked();
    std::string journal;
    std::unordered_set<std::string_view> seen;
    seen.reserve(listeners.size());
    for (Listener& l : listeners) {
        l.Connected = plausibleConnected(l.Connected, now);
        seen.insert(l.Key);
        auto [it, opened] = state.active.try_emplace(l.Key);
        Session& s = it->second;
        if (opened) {
            s.ID = nextID();
            s.StreamID = streamID;
            s.Key = l.Key;
            s.Start = now.AddSeconds(-l.Connected);
        }
        s.LastSeen = now;
        s.IP = l.IP;
        s.Agent = l.Agent;
        s.Country = l.Country;
        s.CountryName = l.CountryName;
        s.Region = l.Region;
        s.City = l.City;
        s.DurationSec = std::max({s.DurationSec, l.Connected, SecondsBetween(s.Start, now)});
        if (opened && !saveNow) {
            journal += ToJSONLine(s);
            journal += '\n';
        }
    }

    // Order of writes, so that a kill at any point neither loses nor doubles a
    // closed session: each closed session is appended to its day file first
    // and only then dropped from active-sessions.json (rewritten below).
    //  - killed before the append: the session is still in active-sessions.json
    //    and is closed again after the restart, with the same End (its LastSeen);
    //  - killed during the append: the cut-short line does not parse, so the
    //    loader does not count it as recorded and it is closed again; the next
    //    append starts a line of its own (AppendFile);
    //  - killed after the append: active-sessions.json (or its journal) still
    //    lists it, and the loader drops every listed session whose whole line
    //    is in its day file.
    // Rewriting active-sessions.json first would lose the session instead. The
    // rewrite comes at the end of this ingest or, within a second of the last
    // one, from the saver thread (see activeSessionsDueLocked).
    const int64_t gapNanos = cfg_.settings.SessionGapSec * 1'000'000'000;
    for (auto it = state.active.begin(); it != state.active.end();) {
        Session& s = it->second;
        if (NanosBetween(s.LastSeen, now) <= gapNanos || seen.count(s.Key) || !closeSessionLocked(s)) {
            ++it;
            continue;
        }
        it = state.active.erase(it);
    }

    (void)appendNDJSON(kSamplesDir, now, sample);  // a lost sample is logged; recording goes on
    state.polls.Polls += 1;
    if (sample.Online) state.polls.LastSuccess = now;
    else state.polls.Failed += 1;
    state.polls.LastTook = took;
    state.last = std::move(sample);
    state.listeners = std::move(listeners);
    if (saveNow) saveActiveSessionsLocked();
    else journalActiveSessionsLocked(journal);
    changedLocked();
}

bool Store::closeSessionLocked(Session& s) {
    s.End = s.LastSeen;
    if (s.DurationSec == 0) s.DurationSec = SecondsBetween(s.Start, s.LastSeen);
    if (appendNDJSON(kSessionsDir, s.End, s)) {
        sessionsClosed_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // Not written (full disk, ...): it stays open and is closed again at the
    // next ingest, which writes the same record.
    s.End = Instant();
    return false;
}

std::vector<LiveStreamState> Store::Live() const {
    std::shared_lock lock(mu_);
    std::vector<LiveStreamState> out;
    out.reserve(cfg_.streams.size());
    for (const Stream& st : cfg_.streams) {
        LiveStreamState row;
        row.stream = st;
        if (auto it = live_.find(st.ID); it != live_.end()) {
            row.sample = it->second.last;
            row.listeners = it->second.listeners;
            row.active = static_cast<int64_t>(it->second.active.size());
            row.polls = it->second.polls;
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace sonarik
