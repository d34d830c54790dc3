// Watch: tells, from the outcome of each poll, when a stream has gone down
// and when it is back. A stream is down once it has failed the settings'
// number of polls in a row; the Watch then queues one "down" alert, and one
// "up" alert at its first good poll after that. It only queues (Sender), so
// the poll that calls it never waits for the webhook.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "alerts/sender.h"
#include "model/records.h"

namespace sonarik::alerts {

class Watch {
public:
    // sender must outlive the Watch.
    explicit Watch(Sender& sender) : sender_(sender) {}

    // Counts the poll of s that gave sample. Alerts go to the webhook of
    // settings; without one nothing is queued, and a stream already down when
    // a webhook is set is reported at its next failed poll. Safe to call from
    // the tasks of one round at once.
    void Observe(const Stream& s, const Sample& sample, const Settings& settings, std::string_view station);

private:
    // The failed polls in a row of one stream.
    struct Run {
        int64_t failed = 0;
        Instant since;        // the first of them
        bool alerted = false;  // "down" was queued
    };

    Sender& sender_;
    std::mutex mu_;
    std::map<std::string, Run> runs_;  // by stream ID; streams that never failed have none
};

}  // namespace sonarik::alerts
