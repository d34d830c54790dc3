// The ingest: every poll's sample and listener list become live state, geo
// fields, listening sessions opened, extended and closed by the listener's Key
// and the session gap, and lines in the day files. Absence is judged on
// listener lists alone, lengths on the steady clock, so that outages and clock
// jumps record no listening twice. Live hands out the copy the dashboard shows.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "base/log.h"
#include "model/json.h"
#include "store/store.h"

namespace sonarik {

namespace {

constexpr int64_t kYear2000 = 946'684'800;  // 2000-01-01T00:00:00Z in Unix seconds
constexpr int64_t kNanosPerSec = 1'000'000'000;

// How far the wall clock may run otherwise than the steady clock between two
// polls of a stream before it counts as a jump. NTP slews by well under a
// millisecond per second; a step, a suspend or a hand-set clock moves seconds
// to days at once.
constexpr int64_t kClockSlackNanos = 5 * kNanosPerSec;

// How much later than a session's LastSeen a listed listener's connection may
// seem to have begun (now less its Connected) and still be the session's own:
// the server counts whole seconds, at its own moment of the request.
constexpr int64_t kConnectedSlackNanos = 5 * kNanosPerSec;

// The seconds a listener can have been connected at now: from 0 to the time
// since 2000-01-01. A server's broken counter or hostile answer outside that
// would give a start no instant can hold (and overflow on the way there).
int64_t plausibleConnected(int64_t connected, const Instant& now) {
    int64_t most = 0;
    if (__builtin_sub_overflow(now.UnixSeconds(), kYear2000, &most) || most < 0) most = 0;
    return std::clamp<int64_t>(connected, 0, most);
}

// A listed listener under an open session's Key whose connection began after
// the session was last seen: another listener under a Key the server handed
// out again (its IDs start over when it restarts). Connected 0 tells nothing:
// it is also what a server whose own clock went back reports (read as 0).
bool laterConnection(const Session& s, int64_t connected, const Instant& now) {
    return connected > 0 && NanosBetween(s.LastSeen, now.AddSeconds(-connected)) > kConnectedSlackNanos;
}

// t moved by nanos. A local instant stays local: moved across a change of
// daylight saving time it takes its new moment's offset, so that it is filed
// under that moment's local date.
Instant moved(const Instant& t, int64_t nanos) {
    const Instant m = t.AddNanos(nanos);
    return t.OffsetSeconds() == LocalOffsetAt(t.UnixSeconds()) ? m.InLocal() : m;
}

// A clock jump as the log gives it: sign, then hours, minutes and seconds from
// the largest unit present ("+1h0m0s", "-24h0m0s", "+2m5s", "-7s").
std::string jumpText(int64_t nanos) {
    const uint64_t magnitude = nanos < 0 ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
    const uint64_t sec = (magnitude + kNanosPerSec / 2) / kNanosPerSec;
    const char sign = nanos < 0 ? '-' : '+';
    if (sec >= 3600) return fmt::format("{}{}h{}m{}s", sign, sec / 3600, sec / 60 % 60, sec % 60);
    if (sec >= 60) return fmt::format("{}{}m{}s", sign, sec / 60, sec % 60);
    return fmt::format("{}{}s", sign, sec);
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
                   const GeoResolver* geo, PollInfo poll) {
    std::unique_lock lock(mu_);
    const Instant now = sample.Time;
    LiveState& state = live_[streamID];
    followClockLocked(state, now, poll.steady);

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

    // Sessions opened while the saver thread keeps active-sessions.json go to
    // its journal at once, so that a kill before its rewrite loses none.
    const bool saveNow = activeSessionsDueLocked();
    std::string journal;
    std::unordered_set<std::string_view> seen;
    seen.reserve(listeners.size());
    for (Listener& l : listeners) {
        l.Connected = plausibleConnected(l.Connected, now);
        seen.insert(l.Key);
        auto [it, opened] = state.active.try_emplace(l.Key);
        Session& s = it->second;
        if (!opened && laterConnection(s, l.Connected, now) && closeAndRememberLocked(state, s, now)) {
            s = Session();
            opened = true;
        }
        if (opened) {
            s.ID = nextID();
            s.StreamID = streamID;
            s.Key = l.Key;
            s.Start = now.AddSeconds(-l.Connected);
            // Whatever the server says, the Key's sessions follow one another.
            if (auto prev = state.recentEnds.find(l.Key); prev != state.recentEnds.end() && prev->second > s.Start)
                s.Start = std::min(prev->second, now);
        }
        s.LastSeen = now;
        s.IP = l.IP;
        s.Agent = l.Agent;
        s.Country = l.Country;
        s.CountryName = l.CountryName;
        s.Region = l.Region;
        s.City = l.City;
        // The length is the span from Start, which the Connected at open set:
        // a later Connected counts no further. The server's counter runs on
        // its own clock, which may have jumped, and a session started at its
        // predecessor's End must not count that one's time again.
        s.DurationSec = std::max(s.DurationSec, SecondsBetween(s.Start, now));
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
    // rewrite comes from the saver thread within a second of the last one, or
    // at the end of this ingest where the journal cannot stand in (see
    // activeSessionsDueLocked).
    //
    // Absence is judged on listener lists alone: a poll without one (an
    // outage, a refusal, counts alone) leaves every session open, until its
    // listener has gone unlisted for the bound.
    const int64_t gapNanos = cfg_.settings.SessionGapSec * kNanosPerSec;
    const int64_t boundNanos = std::max(kUnlistedBoundSec * kNanosPerSec, gapNanos);
    const int64_t absentNanos = poll.listed && sample.Online ? gapNanos : boundNanos;
    for (auto it = state.active.begin(); it != state.active.end();) {
        Session& s = it->second;
        if (NanosBetween(s.LastSeen, now) <= absentNanos || seen.count(s.Key) ||
            !closeAndRememberLocked(state, s, now)) {
            ++it;
            continue;
        }
        it = state.active.erase(it);
    }
    // Each End is remembered for the bound after its close.
    while (!state.recentOrder.empty() && NanosBetween(state.recentOrder.front().closed, now) > boundNanos) {
        const RecentEnd& oldest = state.recentOrder.front();
        if (auto it = state.recentEnds.find(oldest.key); it != state.recentEnds.end() && it->second == oldest.end)
            state.recentEnds.erase(it);
        state.recentOrder.pop_front();
    }

    (void)appendNDJSON(kSamplesDir, now, sample);  // a lost sample is logged; recording goes on
    state.polls.Polls += 1;
    if (sample.Online) state.polls.LastSuccess = now;
    else state.polls.Failed += 1;
    state.polls.LastTook = poll.took;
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

bool Store::closeAndRememberLocked(LiveState& state, Session& s, const Instant& now) {
    if (!closeSessionLocked(s)) return false;
    state.recentEnds[s.Key] = s.End;
    state.recentOrder.push_back(RecentEnd{s.Key, s.End, now});
    return true;
}

// A stream's instants are the wall clock's, its lengths the steady clock's.
// When the wall clock jumped, each open session keeps the length it had and
// moves with the jump, so that its Start, LastSeen and End stay in order in
// the clock's new count and the jump is never counted as listening (nor taken
// away from it).
void Store::followClockLocked(LiveState& state, const Instant& now, std::chrono::steady_clock::time_point steady) {
    if (steady == std::chrono::steady_clock::time_point{}) return;
    const int64_t offset =
        now.UnixNanos() - std::chrono::duration_cast<std::chrono::nanoseconds>(steady.time_since_epoch()).count();
    if (state.clockOffset && std::abs(offset - *state.clockOffset) > kClockSlackNanos) {
        const int64_t jump = offset - *state.clockOffset;
        for (auto& [key, s] : state.active) {
            s.Start = moved(s.Start, jump);
            s.LastSeen = moved(s.LastSeen, jump);
        }
        for (auto& [key, end] : state.recentEnds) end = moved(end, jump);
        for (RecentEnd& r : state.recentOrder) {
            r.end = moved(r.end, jump);
            r.closed = moved(r.closed, jump);
        }
    }
    state.clockOffset = offset;
    // Every stream sees the jump at its next poll; the first one to poll after it tells.
    if (clockOffset_ && steady <= clockOffset_->second) return;
    if (clockOffset_ && std::abs(offset - clockOffset_->first) > kClockSlackNanos)
        Logf("clock jumped by {}", jumpText(offset - clockOffset_->first));
    clockOffset_ = {offset, steady};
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
