// Transfer: one libcurl easy handle inside a multi handle of its own, the
// piece every request of the program is driven by. The multi handle is what
// lets a fired stop token interrupt a wait (curl_multi_wakeup) instead of
// leaving the request to run into its time limit; it also owns the
// connection of a connect-only exchange until the transfer is destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <curl/curl.h>

#include "base/context.h"
#include "base/error.h"

namespace sonarik::net {

class Transfer {
public:
    // Readies libcurl once per process; the handle reports errors into its
    // own buffer and never uses signals.
    explicit Transfer(const Context& ctx);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool ok() const { return easy_ && multi_ != nullptr; }
    CURL* easy() const { return easy_.get(); }

    // Runs the transfer to its end. Fails with curl's message, or with
    // "request cancelled" when the caller's stop token fires.
    Status perform();
    // curl's result of the last perform.
    CURLcode result() const { return result_; }

    // Waits until sock is ready for events, the deadline passes or the stop
    // token fires; false for the latter two, timedOut telling which.
    bool wait(curl_socket_t sock, short events, Context::Clock::time_point deadline, bool& timedOut);

    // curl's own words for a failure: the error buffer's detail when there is one.
    std::string message(CURLcode rc) const;

private:
    struct EasyFree {
        void operator()(CURL* e) const { curl_easy_cleanup(e); }
    };

    const Context& ctx_;
    std::unique_ptr<CURL, EasyFree> easy_;
    CURLM* multi_;
    bool added_ = false;
    CURLcode result_ = CURLE_OK;
    char errbuf_[CURL_ERROR_SIZE] = {};
    std::optional<std::stop_callback<std::function<void()>>> wake_;
};

// Milliseconds until t, at least 1 (curl takes 0 as "no limit").
long MillisUntil(Context::Clock::time_point t);

}  // namespace sonarik::net
