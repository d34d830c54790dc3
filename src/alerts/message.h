// Alert: one message to the webhook (a stream went down, came back, or the
// user's test) and its JSON body. The body names the stream, the error and
// the times in machine form, and carries the same news as one plain line in
// `text`, the member chat services that take a plain message display.
#pragma once

#include <string>

#include "base/instant.h"

namespace sonarik::alerts {

enum class AlertKind { Down, Up, Test };

struct Alert {
    AlertKind kind = AlertKind::Test;
    std::string station;  // the station's name, so one webhook can serve several stations
    std::string streamID;
    std::string streamName;
    std::string error;    // down: the failure of the poll that made the stream down
    int64_t failedPolls = 0;  // down: the failed polls in a row so far
    Instant since;        // the first failed poll of the run
    Instant at;           // the poll that crossed the line or came back; the moment of a test
};

// The one-line human message (no line breaks, whatever the error holds).
std::string AlertText(const Alert& a);

// The JSON object posted to the webhook.
std::string AlertBody(const Alert& a);

}  // namespace sonarik::alerts
