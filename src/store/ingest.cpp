// The ingest: every poll's sample and listener list become live state, geo
// fields, listening sessions opened, extended and closed by the listener's Key
// and the session gap, and lines in the day files. Live hands out the copy the
// dashboard shows.
#include <mutex>
#include <unordered_set>

#include "store/store.h"

namespace sonarik {

void Store::Ingest(const std::string& streamID, Sample sample, std::vector<Listener> listeners,
                   const GeoResolver* geo) {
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

    std::unordered_set<std::string_view> seen;
    seen.reserve(listeners.size());
    for (const Listener& l : listeners) {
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
    }

    const int64_t gapNanos = cfg_.settings.SessionGapSec * 1'000'000'000;
    for (auto it = state.active.begin(); it != state.active.end();) {
        Session& s = it->second;
        if (seen.count(s.Key) || NanosBetween(s.LastSeen, now) <= gapNanos) {
            ++it;
            continue;
        }
        s.End = s.LastSeen;
        if (s.DurationSec == 0) s.DurationSec = SecondsBetween(s.Start, s.LastSeen);
        appendNDJSON(kSessionsDir, s.End, s);
        it = state.active.erase(it);
    }

    appendNDJSON(kSamplesDir, now, sample);
    state.last = std::move(sample);
    state.listeners = std::move(listeners);
    saveActiveSessionsLocked();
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
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace sonarik
