// The multi-handle loop behind every request: perform polls with the stop
// token wired to curl_multi_wakeup, wait does the same for the raw exchange's
// own socket reads and writes.
#include "net/transfer.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string_view>

namespace sonarik::net {

namespace {

using Clock = Context::Clock;
using std::chrono::milliseconds;

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The comma expression makes sure libcurl's global setup has run before the first handle is
// created. A failed handle leaves a null pointer that callers detect through ok().
Transfer::Transfer(const Context& ctx) : ctx_(ctx), easy_((initCurl(), curl_easy_init())), multi_(curl_multi_init()) {
    if (!easy_) return;
    curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_.get(), CURLOPT_NOSIGNAL, 1L);
}

Transfer::~Transfer() {
    // Destroying the stop callback first waits out one that is running on another thread, so
    // curl_multi_wakeup never sees a freed multi handle. The easy handle must then leave the multi
    // handle before either is cleaned up.
    wake_.reset();
    if (added_) curl_multi_remove_handle(multi_, easy_.get());
    easy_.reset();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

Status Transfer::perform() {
    if (ctx_.Cancelled()) return Fail("request cancelled");
    if (curl_multi_add_handle(multi_, easy_.get()) != CURLM_OK) return Fail("cannot start request");
    added_ = true;
    // If the stop has already fired, the callback runs right here, inside emplace.
    wake_.emplace(ctx_.stop, [m = multi_] { curl_multi_wakeup(m); });
    int running = 1;
    while (true) {
        if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) {
            return Fail("{}", curl_multi_strerror(mc));
        }
        if (running == 0) break;
        if (ctx_.Cancelled()) return Fail("request cancelled");
        // A wakeup sent between the check above and this poll is not lost: curl remembers it and
        // the poll returns at once.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    CURLcode rc = CURLE_OK;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    }
    // The early returns above leave result_ untouched, so HttpGet and HttpPost cannot mistake a
    // cancellation for the write callback's deliberate end.
    result_ = rc;
    if (rc != CURLE_OK) return Fail("{}", message(rc));
    return Ok();
}

bool Transfer::wait(curl_socket_t sock, short events, Clock::time_point deadline, bool& timedOut) {
    timedOut = false;
    if (ctx_.Cancelled()) return false;
    // Rounding up keeps a remainder of 0.4 ms as a 1 ms wait instead of reporting a timeout early.
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        timedOut = true;
        return false;
    }
    curl_waitfd wfd{sock, events, 0};
    curl_multi_poll(multi_, &wfd, 1, int(std::min<long long>(left, INT_MAX)), nullptr);
    return !ctx_.Cancelled();
}

std::string Transfer::message(CURLcode rc) const {
    std::string_view detail(errbuf_);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
    return detail.empty() ? std::string(curl_easy_strerror(rc)) : std::string(detail);
}

long MillisUntil(Clock::time_point t) {
    auto ms = std::chrono::ceil<milliseconds>(t - Clock::now()).count();
    // A moment already past gives 1, not a negative number.
    return long(std::clamp<long long>(ms, 1, LONG_MAX));
}

}  // namespace sonarik::net
