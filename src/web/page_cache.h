// Pages that change only when the store does. The dashboard and the real-time
// page show the live view, which changes when a poll lands (or the
// configuration changes): each variant of them is rendered once per change,
// on the first request after it, and gzip-compressed once; every client gets
// the same bytes until the next change (the compressed copy when it accepts
// gzip, else the plain one), however many ask at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "base/instant.h"
#include "web/http.h"

namespace sonarik::web {

class PageCache {
public:
    // Answers w for r with the page of key as rendered at stamp (a count that
    // only grows) or later: the cached copy, or, when it is older, what render
    // writes into a fresh Response (status, headers, body). Concurrent requests for a key whose page is older wait
    // for one render instead of each running their own. Only 200 answers are
    // cached; streamed answers are not supported.
    void Serve(Response& w, const Request& r, const std::string& key, uint64_t stamp,
               const std::function<void(Response&)>& render);

    // As Serve, for a page that turns wrong with time alone (one that says
    // whether something is too old): render also returns the instant until
    // which its page is current (nothing: until the next change), and a cached
    // page is rendered again once now reaches that instant.
    using Until = std::optional<Instant>;
    void ServeUntil(Response& w, const Request& r, const std::string& key, uint64_t stamp, const Instant& now,
                    const std::function<Until(Response&)>& render);

    // Pages cached at most; a request that varies beyond them (say, made-up
    // query values) is rendered for itself.
    static constexpr size_t kMaxPages = 64;

private:
    struct Page {
        uint64_t stamp = 0;
        Until until;
        Response head;  // status and headers
        std::shared_ptr<const std::string> plain;
        std::shared_ptr<const std::string> gzip;  // null when compressing failed
    };

    std::shared_ptr<const Page> find(const std::string& key, uint64_t stamp, const Instant& now) const;
    void keep(const std::string& key, std::shared_ptr<const Page> page);

    mutable std::shared_mutex mu_;  // guards pages_
    std::unordered_map<std::string, std::shared_ptr<const Page>> pages_;
    std::mutex renderMu_;  // one render at a time
};

}  // namespace sonarik::web
