// The down/up decision per stream: a run of failed polls begins at the first
// failure and ends at the next success.
#include "alerts/watch.h"

namespace sonarik::alerts {

void Watch::Observe(const Stream& s, const Sample& sample, const Settings& settings, std::string_view station) {
    Alert a{.station = std::string(station), .streamID = s.ID, .streamName = s.Name, .error = sample.Err,
            .at = sample.Time};
    const std::string& url = settings.AlertWebhookURL;
    {
        std::lock_guard lock(mu_);
        auto it = runs_.find(s.ID);
        if (sample.Online) {
            if (it == runs_.end()) return;
            // Copied because the erase destroys the entry that the alert's start time and count
            // come from.
            const Run ended = it->second;
            runs_.erase(it);
            // A run too short to have raised a down alert ends silently.
            if (!ended.alerted || url.empty()) return;
            a.kind = AlertKind::Up;
            a.since = ended.since;
            a.failedPolls = ended.failed;
        } else {
            Run& run = it != runs_.end() ? it->second : runs_[s.ID];
            if (run.failed++ == 0) run.since = sample.Time;
            const int64_t threshold =
                settings.AlertFailedPolls >= 1 ? settings.AlertFailedPolls : kAlertFailedPollsDefault;
            // With a threshold of 3, polls 1 and 2 return here, the third alerts, and later ones
            // stop at alerted. Without a URL the run still counts but stays unalerted, so once a
            // URL is set the next failed poll past the threshold alerts, with since still the
            // first failure.
            if (run.alerted || run.failed < threshold || url.empty()) return;
            run.alerted = true;
            a.kind = AlertKind::Down;
            a.since = run.since;
            a.failedPolls = run.failed;
        }
    }
    // Called after mu_ is released, so the sender's own lock and logging never run under it.
    sender_.Enqueue(url, std::move(a));
}

}  // namespace sonarik::alerts
