// One request per Icecast server and round: Icecast 2.5 answers
// /admin/stats?show-listeners=1 with every mount's statistics and listeners,
// so one answer serves all the streams polled on that server, with the same
// fields their own three requests would give. Servers that do not list
// listeners there (2.4) are remembered and polled stream by stream.
#include <charconv>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "collect/fetch.h"
#include "collect/icecast.h"
#include "collect/icecast_server.h"
#include "collect/poll_steps.h"
#include "collect/text.h"

namespace sonarik::collect {

namespace {

// Whether a server_id names an Icecast of the 2.5 line: 2.5 and later, and
// the 2.4.99.N betas and 2.4.999.N release candidates that led to 2.5.0.
bool icecast25Line(std::string_view id) {
    constexpr std::string_view kName = "icecast ";
    if (id.size() <= kName.size() || !EqualFold(id.substr(0, kName.size()), kName)) return false;
    const char* p = id.data() + kName.size();
    const char* end = id.data() + id.size();
    int part[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        auto [next, ec] = std::from_chars(p, end, part[k]);
        if (ec != std::errc()) {
            if (k == 0) return false;
            break;
        }
        p = next;
        if (p == end || *p != '.') break;
        ++p;
    }
    return std::tuple(part[0], part[1], part[2]) >= std::tuple(2, 4, 99);
}

// A stream's poll begun at the server's one request (beginPoll's state):
// its clocks are the request's.
PollResult begun(const Stream& s, PollResult request) {
    request.sample.StreamID = s.ID;
    return request;
}

// The status page fills titles and bit rates the statistics lack, asked
// once for the whole server; like each stream's own, its failure is silent.
void takeServerStatus(const Collector& c, const Context& ctx, const std::vector<Stream>& streams,
                      std::vector<std::optional<PollResult>>& served) {
    auto body = c.get(ctx, c.base(streams.front()) + "/status-json.xsl", false, streams.front());
    if (!body) return;
    auto sources = parseIceStatus(*body);
    if (!sources) return;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (served[i]) takeStatus(*sources, streams[i], served[i]->sample);
    }
}

}  // namespace

std::string serverKey(const Stream& s) {
    if (s.Type != kIcecast) return "";
    // Lengths first, so that no two different credentials read alike.
    std::string user = adminUser(s);
    return fmt::format("{}|{}:{}|{}|{}:{}|{}", s.TLS ? "https" : "http", s.Host.size(), s.Host, s.Port, user.size(),
                       user, s.AdminPass);
}

bool listsListeners(const IceListing& answer) {
    for (const IceSource& src : answer.Listeners.Source) {
        if (!src.Listener.empty()) return true;
    }
    // Where nobody is listed, 2.5 and 2.4 answers look alike but for the name.
    return icecast25Line(answer.ServerID);
}

bool ServerMemory::shouldAsk(const std::string& key, Clock::time_point now) const {
    std::lock_guard lock(mu_);
    auto it = perStream_.find(key);
    return it == perStream_.end() || now - it->second >= recheck_;
}

void ServerMemory::remember(const std::string& key, bool listsListeners, Clock::time_point now) {
    std::lock_guard lock(mu_);
    if (listsListeners) perStream_.erase(key);
    else perStream_[key] = now;
}

std::vector<std::optional<PollResult>> pollIcecastServer(const Collector& c, const Context& ctx,
                                                         const std::vector<Stream>& streams, ServerMemory& memory) {
    std::vector<std::optional<PollResult>> out(streams.size());
    if (streams.empty()) return out;
    const Stream& server = streams.front();  // the group shares address and credentials
    const std::string key = serverKey(server);
    const auto now = ServerMemory::Clock::now();
    if (!memory.shouldAsk(key, now)) return out;

    const PollResult started = beginPoll(server);
    auto answered =
        fetch(c, ctx, c.base(server) + "/admin/stats?show-listeners=1", true, server, Answer::ListenerList);
    if (!answered && isListTooLarge(answered.error())) {
        // Every mount's listeners together pass the limit: each mount's own
        // list may not, so the streams ask for theirs, until the server is
        // asked again.
        memory.remember(key, false, now);
        return out;
    }
    if (!answered) {
        // A server that cannot be reached (refused, silent, a name that does
        // not resolve, the program stopping) fails each stream's own requests
        // the same way: asking each again would only make the round longer.
        for (size_t i = 0; i < streams.size(); ++i) {
            out[i] = finishPoll(begun(streams[i], started), std::unexpected(answered.error()));
        }
        return out;
    }
    // A refusal (401, 404: a proxy or a role may allow the listener lists
    // alone) or an answer that does not decode says nothing of the mounts:
    // each stream asks for its own, until the server is asked again.
    auto answer = answered->status == 200 ? parseIceListing(answered->body) : Fail("HTTP {}", answered->status);
    const bool lists = answer && listsListeners(*answer);
    memory.remember(key, lists, now);
    if (!lists) return out;

    bool wantStatus = false;
    for (size_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        // Icecast refuses a listener list without a mount: a stream that
        // names none gets that answer, not the first mount's listeners.
        if (s.Mount.empty()) continue;
        const IceSource* src = streamSource(answer->Listeners, s);
        // A mount missing from the answer is polled alone and gets what the
        // server says of it. So is one whose listeners are counted but not
        // listed (it lost its last listener between the two figures, or the
        // server lists none): that must not pass for an empty listener list.
        if (src == nullptr || (src->Listeners > 0 && src->Listener.empty())) continue;
        PollResult r = begun(s, started);
        r.sample.Online = true;
        takeListing(answer->Listeners, s, r.sample, r.listeners);
        takeAdminStats(answer->Stats, s, r.sample);
        wantStatus = wantStatus || r.sample.Song.empty() || r.sample.Bitrate == 0;
        out[i] = std::move(r);
    }
    if (wantStatus) takeServerStatus(c, ctx, streams, out);
    for (auto& r : out) {
        if (r) r = finishPoll(std::move(*r), Ok());
    }
    return out;
}

}  // namespace sonarik::collect
