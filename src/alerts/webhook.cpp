// A webhook accepts with any 2xx (Slack says 200, Discord 204, others 201 or
// 202); its answer's body is of no use here, so little of it is read.
#include "alerts/webhook.h"

#include "net/http.h"
#include "net/url.h"

namespace sonarik::alerts {

Result<long> Deliver(const Context& ctx, const std::string& url, const Alert& a, std::chrono::milliseconds limit) {
    if (auto checked = net::CheckWebURL(url); !checked) return Wrapped("webhook URL", checked.error());
    net::HttpOptions options;
    options.userAgent = "Sonarik alerts";
    options.maxBody = 64 * 1024;
    options.overCap = net::OverCap::Truncate;
    options.timeLimit = limit;
    const net::HttpResponse answer = TRY(net::HttpPost(ctx, url, "application/json", AlertBody(a), options));
    if (answer.status < 200 || answer.status > 299) return Fail("HTTP {}", answer.status);
    return answer.status;
}

}  // namespace sonarik::alerts
