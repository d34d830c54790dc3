// Listener addresses in the store: every address the ingest hands on (to the
// live view, the open sessions, active-sessions.json and the day files) is in
// the form the setting "Listener addresses" keeps, and so is every session
// still open when the setting changes.
#include <mutex>

#include "store/store.h"

namespace sonarik {

void Store::reduceAddressLocked(std::string& ip, std::string& key, const Instant& day) {
    const std::string& mode = cfg_.settings.ListenerAddresses;
    if (mode == kAddressesFull) return;
    ReduceListener(ip, key, [&](std::string_view a) { return addresses_.Reduce(mode, a, day); });
}

void Store::reduceLiveLocked() {
    if (cfg_.settings.ListenerAddresses == kAddressesFull) return;
    const Instant now = clock_();
    for (auto& [id, state] : live_) {
        for (Listener& l : state.listeners) reduceAddressLocked(l.IP, l.Key, now);
        std::unordered_map<std::string, Session> active;
        for (auto& [key, s] : state.active) {
            reduceAddressLocked(s.IP, s.Key, now);
            active[s.Key] = std::move(s);
        }
        state.active = std::move(active);
    }
    saveActiveSessionsLocked();
    changedLocked();
}

}  // namespace sonarik
