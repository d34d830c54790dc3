// The worker's loop: take the oldest alert, attempt it with backoff, drop it,
// take the next. One alert at a time keeps the order and keeps a dead webhook
// to one connection.
#include "alerts/sender.h"

#include <algorithm>
#include <optional>

#include "alerts/webhook.h"
#include "base/log.h"
#include "base/wait.h"
#include "net/url.h"

namespace sonarik::alerts {

namespace {

// Enough for every stream of a station going down and up many times over
// while the webhook is away; beyond it, memory would grow without bound.
constexpr size_t kQueueLimit = 1000;

double seconds(std::chrono::milliseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

Sender::Sender(Backoff backoff, Clock clock)
    : backoff_(backoff), clock_(std::move(clock)), worker_([this](std::stop_token stop) { run(stop); }) {}

Sender::~Sender() {
    worker_.request_stop();
    worker_.join();
}

void Sender::Enqueue(std::string url, Alert a) {
    // An address no attempt can use (config.json edited by hand) is not worth an hour of tries.
    if (auto usable = net::CheckWebURL(url); !usable) {
        Logf("alert not sent: webhook URL: {}", usable.error().message());
        return;
    }
    std::lock_guard lock(mu_);
    if (queue_.size() >= kQueueLimit) {
        Logf("alert to {} dropped: {} alerts already wait", net::LoggableURL(url), queue_.size());
        return;
    }
    queue_.push_back(Item{std::move(url), std::move(a), clock_()});
    queued_.notify_one();
}

size_t Sender::Pending() const {
    std::lock_guard lock(mu_);
    return queue_.size();
}

void Sender::run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (queued_.wait(lock, stop, [&] { return !queue_.empty(); })) {
        const Item item = queue_.front();
        lock.unlock();
        deliver(stop, item);
        lock.lock();
        queue_.pop_front();
    }
}

void Sender::deliver(std::stop_token stop, const Item& item) {
    std::chrono::milliseconds wait = backoff_.first;
    for (int attempt = 1;; ++attempt) {
        auto sent = Deliver(Context{stop, std::nullopt}, item.url, item.alert, backoff_.attemptLimit);
        const std::string where = net::LoggableURL(item.url);
        // After failures in the log, the outcome belongs there too.
        if (sent && attempt > 1) Logf("alert to {} delivered at attempt {}", where, attempt);
        if (sent || stop.stop_requested()) return;
        if (clock_() - item.queued + wait > backoff_.giveUpAfter) {
            Logf("alert to {} given up after {} attempts: {}", where, attempt, sent.error().message());
            return;
        }
        Logf("alert to {} failed (attempt {}, next in {} s): {}", where, attempt, seconds(wait),
             sent.error().message());
        if (!SleepUnlessStopped(stop, wait)) return;
        wait = std::min(wait * 2, backoff_.longest);
    }
}

}  // namespace sonarik::alerts
