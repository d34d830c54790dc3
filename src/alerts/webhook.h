// Deliver: one attempt to post an alert to the webhook, through the program's
// HTTP client. Both the queue's worker and the configuration page's test
// button use it, so an alert is sent the same way whoever sends it.
#pragma once

#include <chrono>
#include <string>

#include "alerts/message.h"
#include "base/context.h"
#include "base/error.h"

namespace sonarik::alerts {

// Posts a's body to url within limit. Returns the answer's status when it is
// 2xx; otherwise fails with "HTTP %d" or the transport's own message. Never
// follows a redirect.
Result<long> Deliver(const Context& ctx, const std::string& url, const Alert& a, std::chrono::milliseconds limit);

}  // namespace sonarik::alerts
