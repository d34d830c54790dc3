// PageCache: the cached pages by key, each with the stamp (the store's change
// count) it was rendered at and, for a page that ages, the instant it stops
// being current; a render only on a miss, one at a time, and its gzip copy
// made with it.
#include "web/page_cache.h"

#include "http/gzip.h"

namespace sonarik::web {

std::shared_ptr<const PageCache::Page> PageCache::find(const std::string& key, uint64_t stamp,
                                                        const Instant& now) const {
    std::shared_lock lock(mu_);
    auto it = pages_.find(key);
    // A page rendered after a later change is at least as current as asked.
    if (it == pages_.end() || it->second->stamp < stamp) return nullptr;
    if (it->second->until && now >= *it->second->until) return nullptr;
    return it->second;
}

void PageCache::keep(const std::string& key, std::shared_ptr<const Page> page) {
    std::unique_lock lock(mu_);
    if (auto it = pages_.find(key); it != pages_.end() && it->second->stamp > page->stamp) return;
    // Pages of an older stamp will not be served again.
    std::erase_if(pages_, [&](const auto& cached) { return cached.second->stamp < page->stamp; });
    if (pages_.size() >= kMaxPages && !pages_.count(key)) return;
    pages_[key] = std::move(page);
}

void PageCache::Serve(Response& w, const Request& r, const std::string& key, uint64_t stamp,
                      const std::function<void(Response&)>& render) {
    ServeUntil(w, r, key, stamp, Instant(), [&](Response& page) {
        render(page);
        return Until();
    });
}

void PageCache::ServeUntil(Response& w, const Request& r, const std::string& key, uint64_t stamp,
                           const Instant& now, const std::function<Until(Response&)>& render) {
    // The page's status and headers into w, whose own headers (the safety
    // headers) stay unless the page sets the same ones.
    const auto headWith = [&](const Response& head) {
        w.status = head.status;
        for (const auto& [name, value] : head.headers) w.SetHeader(name, value);
    };
    // Then the copy the client can read; both copies say that they vary by the coding.
    const auto answerWith = [&](const Page& page) {
        headWith(page.head);
        w.SetHeader("Vary", "Accept-Encoding");
        w.body.clear();
        if (page.gzip && http::AcceptsGzip(r)) {
            w.SetHeader("Content-Encoding", "gzip");
            w.shared = page.gzip;
        } else {
            w.shared = page.plain;
        }
    };
    if (auto page = find(key, stamp, now)) return answerWith(*page);
    std::lock_guard rendering(renderMu_);
    // Another request may have rendered it while this one waited.
    if (auto page = find(key, stamp, now)) return answerWith(*page);
    auto page = std::make_shared<Page>();
    page->stamp = stamp;
    page->until = render(page->head);
    if (page->head.status != 200 || page->head.stream) {
        headWith(page->head);
        w.body = std::move(page->head.body);
        w.stream = std::move(page->head.stream);
        return;
    }
    page->plain = std::make_shared<const std::string>(std::move(page->head.body));
    page->head.body.clear();
    if (std::string packed = http::Gzip(*page->plain); !packed.empty())
        page->gzip = std::make_shared<const std::string>(std::move(packed));
    answerWith(*page);
    keep(key, std::move(page));
}

}  // namespace sonarik::web
