// Poll: the one entry of the poll loop. Dispatches by server type, turns any
// failure into an offline sample carrying the message, and bounds and cleans
// the texts that a server hands into the records.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "collect/collector.h"
#include "base/utf8.h"
#include "collect/internal.h"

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

PollResult Collector::Poll(const Context& ctx, const Stream& s) const {
    PollResult r;
    r.sample.StreamID = s.ID;
    r.sample.Time = Instant::Now();

    Status done;
    if (s.Type == kIcecast) {
        done = collect::pollIcecast(*this, ctx, r.sample, r.listeners, s);
    } else if (s.Type == kShoutcast2) {
        done = collect::pollShoutcast(*this, ctx, r.sample, r.listeners, 2, s);
    } else if (s.Type == kShoutcast1) {
        done = collect::pollShoutcast(*this, ctx, r.sample, r.listeners, 1, s);
    } else {
        done = Fail("unknown server type {}", collect::quote(s.Type));
    }
    if (!done) {
        Sample failed;
        failed.StreamID = r.sample.StreamID;
        failed.Time = r.sample.Time;
        failed.Err = done.error().message();
        r.sample = std::move(failed);
        r.listeners.clear();
    }
    boundTexts(r);
    return r;
}

}  // namespace sonarik
