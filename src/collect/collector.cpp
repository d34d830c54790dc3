// Poll and PollServer: the entries of the poll loop. Poll dispatches one
// stream by server type; PollServer serves a group of streams from one
// request to their server where it can and polls the others alone. Both turn
// any failure into an offline sample carrying the message, and bound and
// clean the texts that a server hands into the records.
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "collect/collector.h"
#include "base/utf8.h"
#include "collect/icecast.h"
#include "collect/icecast_server.h"
#include "collect/poll_steps.h"
#include "collect/shoutcast.h"
#include "collect/text.h"

namespace sonarik {

namespace {

// Bytes kept of each text a server hands over (title, agent, address, its
// listener IDs, its messages): a broken or hostile server must not write
// lines of megabytes into the day files. Real values are far shorter.
constexpr size_t kMaxServerText = 1024;

// The answers were repaired before they were read, their line breaks kept as
// structure; what a text still holds of control characters (line breaks,
// and those its answer escaped: &#10;, \u0000) goes here, tab alone kept.
void bound(std::string& s) {
    RepairUTF8(s, LineBreaks::Drop);
    s.resize(CutUTF8(s, kMaxServerText).size());
}

void boundTexts(PollResult& r) {
    bound(r.sample.Song);
    bound(r.sample.Err);
    for (Listener& l : r.listeners) {
        bound(l.Key);
        bound(l.IP);
        bound(l.Agent);
    }
}

}  // namespace

namespace collect {

PollResult beginPoll(const Stream& s) {
    PollResult r;
    r.sample.StreamID = s.ID;
    r.sample.Time = Instant::Now();
    r.steady = std::chrono::steady_clock::now();
    return r;
}

PollResult finishPoll(PollResult r, const Status& done, bool listed) {
    if (!done) {
        Sample failed;
        failed.StreamID = r.sample.StreamID;
        failed.Time = r.sample.Time;
        failed.Err = done.error().message();
        r.sample = std::move(failed);
        r.listeners.clear();
    }
    r.listed = done.has_value() && listed;
    boundTexts(r);
    return r;
}

}  // namespace collect

void Collector::ServerMemoryFree::operator()(collect::ServerMemory* m) const { delete m; }

Collector::ServerMemoryPtr Collector::newServerMemory() { return ServerMemoryPtr(new collect::ServerMemory()); }

PollResult Collector::Poll(const Context& ctx, const Stream& s) const {
    PollResult r = collect::beginPoll(s);
    Status done;
    bool listed = true;  // an Icecast poll that succeeds has read the listener list
    if (s.Type == kIcecast) {
        done = collect::pollIcecast(*this, ctx, r.sample, r.listeners, s);
    } else if (s.Type == kShoutcast2) {
        done = collect::pollShoutcast(*this, ctx, r.sample, r.listeners, listed, 2, s);
    } else if (s.Type == kShoutcast1) {
        done = collect::pollShoutcast(*this, ctx, r.sample, r.listeners, listed, 1, s);
    } else {
        done = Fail("unknown server type {}", collect::quote(s.Type));
    }
    return collect::finishPoll(std::move(r), done, listed);
}

std::vector<std::vector<Stream>> Collector::GroupByServer(std::vector<Stream> streams) {
    std::vector<std::vector<Stream>> groups;
    std::map<std::string, size_t> groupOf;
    for (Stream& s : streams) {
        std::string key = collect::serverKey(s);
        if (key.empty()) {
            groups.push_back({std::move(s)});
            continue;
        }
        auto [it, fresh] = groupOf.try_emplace(std::move(key), groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(std::move(s));
    }
    return groups;
}

void Collector::PollServer(const Context& ctx, const std::vector<Stream>& group, const PollSink& done) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    std::vector<std::optional<PollResult>> served(group.size());
    if (!group.empty() && !collect::serverKey(group.front()).empty()) {
        served = collect::pollIcecastServer(*this, ctx, group, *servers_);
    }
    const Clock::duration servedTook = Clock::now() - started;
    // The streams left to poll alone start first, each in its own thread as
    // if it had no neighbours; the served ones are handed over meanwhile.
    std::vector<std::jthread> alone;
    for (size_t i = 0; i < group.size(); ++i) {
        if (served[i]) continue;
        alone.emplace_back([&, i] {
            PollResult r = Poll(ctx, group[i]);
            done(group[i], std::move(r), Clock::now() - started);
        });
    }
    for (size_t i = 0; i < group.size(); ++i) {
        if (served[i]) done(group[i], std::move(*served[i]), servedTook);
    }
}

}  // namespace sonarik
