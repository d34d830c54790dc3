// Channel: a bounded producer-consumer channel. Values are made on a thread
// of their own and taken in order by the caller, at most a few ahead, so that
// making the next overlaps using this one (the days of a long period read
// ahead, an export made while it is sent). The values live in N slots whose
// memory is reused: the producer fills a free slot in place, the caller holds
// the one it took until it asks for the next.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace sonarik {

template <typename T, size_t N>
class Channel {
    static_assert(N >= 2, "one slot held by the caller, one being filled");

public:
    // Fills a free slot in place; false once the caller has stopped taking.
    using Put = std::function<bool(const std::function<void(T&)>& fill)>;

    // Runs make on a thread of its own; it hands each value over through put.
    explicit Channel(std::function<void(const Put&)> make)
        : make_(std::move(make)), maker_([this] { run(); }) {}
    // Stops the producer (its put returns false) and waits for it; what it threw is dropped.
    ~Channel() { stop(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // The next value, or null after the last; valid until the next call.
    // Once the values are all taken, what the producer threw is thrown here.
    T* Next() {
        std::unique_lock lock(mu_);
        if (held_) {
            held_ = false;
            cv_.notify_all();
        }
        cv_.wait(lock, [&] { return ready_ > 0 || made_; });
        if (ready_ == 0) {
            if (failure_) std::rethrow_exception(failure_);
            return nullptr;
        }
        T* value = &slots_[first_];
        first_ = (first_ + 1) % N;
        --ready_;
        held_ = true;
        return value;
    }

    // Stops the producer, waits for it and throws what it threw.
    void Close() {
        stop();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void run() {
        const Put put = [this](const std::function<void(T&)>& fill) {
            size_t at = 0;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return stopped_ || held_ + ready_ + 1 <= N; });
                if (stopped_) return false;
                at = (first_ + ready_) % N;
            }
            fill(slots_[at]);
            std::lock_guard lock(mu_);
            ++ready_;
            cv_.notify_all();
            return true;
        };
        try {
            make_(put);
        } catch (...) {
            std::lock_guard lock(mu_);
            failure_ = std::current_exception();
        }
        std::lock_guard lock(mu_);
        made_ = true;
        cv_.notify_all();
    }

    void stop() {
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
            cv_.notify_all();
        }
        if (maker_.joinable()) maker_.join();
    }

    const std::function<void(const Put&)> make_;
    std::array<T, N> slots_;
    std::mutex mu_;
    std::condition_variable cv_;
    size_t first_ = 0;  // the oldest value not taken; under mu_
    size_t ready_ = 0;  // values filled and not taken
    bool held_ = false;  // the caller holds the slot before first_
    bool made_ = false, stopped_ = false;
    std::exception_ptr failure_;
    std::thread maker_;  // last: started when the rest is ready
};

}  // namespace sonarik
