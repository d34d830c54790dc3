// Poll: the one entry of the poll loop. Dispatches by server type and turns
// any failure into an offline sample carrying the message.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "collect/collector.h"
#include "collect/internal.h"

namespace sonarik {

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
    return r;
}

}  // namespace sonarik
