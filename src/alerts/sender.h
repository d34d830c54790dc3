// Sender: the alerts' own worker thread and its queue. Whoever raises an
// alert (the poll loop) only queues it and goes on; the worker posts the
// alerts one after another in the order they came, so a stream's "back
// online" never overtakes its "down". An alert the webhook does not take is
// tried again after a wait that doubles each time, until an hour after it was
// queued; every failed attempt and the giving up are logged, with the
// webhook's address cut to scheme, host and port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "alerts/message.h"

namespace sonarik::alerts {

// How the worker paces its attempts at one alert; tests shorten all of it.
struct Backoff {
    std::chrono::milliseconds first{10'000};           // the wait after the first failed attempt
    std::chrono::milliseconds longest{600'000};        // doubling stops here
    std::chrono::milliseconds giveUpAfter{3'600'000};  // counted from when the alert was queued
    std::chrono::milliseconds attemptLimit{15'000};    // one POST, connecting included
};

class Sender {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Starts the worker. clock measures how long an alert has waited.
    explicit Sender(Backoff backoff = {}, Clock clock = std::chrono::steady_clock::now);
    // Stops the worker: an attempt in flight is abandoned, queued alerts are dropped.
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Queues a for url and returns at once; never waits for the network. A
    // full queue drops a, with a log line.
    void Enqueue(std::string url, Alert a);
    // Alerts queued or being delivered.
    size_t Pending() const;

private:
    struct Item {
        std::string url;
        Alert alert;
        std::chrono::steady_clock::time_point queued;
    };
    void run(std::stop_token stop);
    // Attempts until the webhook takes it, the hour is over or stop fires.
    void deliver(std::stop_token stop, const Item& item);

    const Backoff backoff_;
    const Clock clock_;
    mutable std::mutex mu_;
    std::condition_variable_any queued_;
    std::deque<Item> queue_;  // the front stays until its delivery has ended
    std::jthread worker_;     // last: starts once the rest is in place
};

}  // namespace sonarik::alerts
