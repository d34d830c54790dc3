// The hand-over between the producer's thread and the sender (see piped_body.h).
#include "web/piped_body.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sonarik::web {

namespace {

// Pieces made and not yet sent; the producer waits while it is full.
constexpr size_t kAhead = 4;

}  // namespace

void SendPiped(const BodyProducer& producer, const std::function<bool(std::string_view)>& send) {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> ready;  // under mu
    std::vector<std::string> spare;  // sent pieces whose memory the producer reuses, under mu
    bool gone = false, made = false;  // under mu
    std::exception_ptr failure;

    std::jthread maker([&] {
        try {
            producer([&](std::string_view piece) {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return ready.size() < kAhead || gone; });
                if (gone) return false;
                std::string copy;
                if (!spare.empty()) {
                    copy = std::move(spare.back());
                    spare.pop_back();
                }
                copy.assign(piece);
                ready.push_back(std::move(copy));
                cv.notify_all();
                return true;
            });
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(mu);
        made = true;
        cv.notify_all();
    });

    std::unique_lock lock(mu);
    for (;;) {
        cv.wait(lock, [&] { return !ready.empty() || made; });
        if (ready.empty()) break;
        std::string piece = std::move(ready.front());
        ready.pop_front();
        cv.notify_all();
        lock.unlock();
        const bool sent = send(piece);
        lock.lock();
        spare.push_back(std::move(piece));
        if (!sent) {
            gone = true;
            cv.notify_all();
            cv.wait(lock, [&] { return made; });
            break;
        }
    }
    lock.unlock();
    maker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace sonarik::web
