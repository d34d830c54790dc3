// PageCache: the kept pages by key, each with the stamp (the store's change
// count) it was rendered at and, for a page that ages, the instant it stops
// being current; a render only on a miss, one at a time.
#include "web/page_cache.h"

namespace sonarik::web {

namespace {

// The kept answer's status and headers into w, whose own headers (the
// safety headers) stay unless the page sets the same ones.
void answerHeadWith(Response& w, const Response& page) {
    w.status = page.status;
    for (const auto& [name, value] : page.headers) w.SetHeader(name, value);
}

void answerWith(Response& w, const Response& page) {
    answerHeadWith(w, page);
    w.body = page.body;
}

}  // namespace

std::shared_ptr<const PageCache::Page> PageCache::find(const std::string& key, uint64_t stamp,
                                                        const Instant& now) const {
    std::shared_lock lock(mu_);
    auto it = pages_.find(key);
    // A page rendered after a later change is at least as current as asked.
    if (it == pages_.end() || it->second->stamp < stamp) return nullptr;
    if (it->second->until && now >= *it->second->until) return nullptr;
    return it->second;
}

std::shared_ptr<const std::string> PageCache::ServeKept(Response& w, const std::string& key, uint64_t stamp,
                                                       const Instant& now) const {
    auto page = find(key, stamp, now);
    if (!page) return nullptr;
    answerHeadWith(w, page->answer);
    return std::shared_ptr<const std::string>(page, &page->answer.body);
}

void PageCache::keep(const std::string& key, std::shared_ptr<const Page> page) {
    std::unique_lock lock(mu_);
    if (auto it = pages_.find(key); it != pages_.end() && it->second->stamp > page->stamp) return;
    // Pages of an older stamp will not be served again.
    std::erase_if(pages_, [&](const auto& kept) { return kept.second->stamp < page->stamp; });
    if (pages_.size() >= kMaxPages && !pages_.count(key)) return;
    pages_[key] = std::move(page);
}

void PageCache::Serve(Response& w, const std::string& key, uint64_t stamp,
                      const std::function<void(Response&)>& render) {
    ServeUntil(w, key, stamp, Instant(), [&](Response& page) {
        render(page);
        return Until();
    });
}

void PageCache::ServeUntil(Response& w, const std::string& key, uint64_t stamp, const Instant& now,
                           const std::function<Until(Response&)>& render) {
    if (auto page = find(key, stamp, now)) {
        answerWith(w, page->answer);
        return;
    }
    std::lock_guard rendering(renderMu_);
    // Another request may have rendered it while this one waited.
    if (auto page = find(key, stamp, now)) {
        answerWith(w, page->answer);
        return;
    }
    auto page = std::make_shared<Page>();
    page->stamp = stamp;
    page->until = render(page->answer);
    answerWith(w, page->answer);
    if (page->answer.status == 200 && !page->answer.stream) keep(key, std::move(page));
}

}  // namespace sonarik::web
