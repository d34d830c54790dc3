// Waiting for a while or until shutdown, whichever comes first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace sonarik {

// Sleeps for d; returns false when the stop token fired instead.
inline bool SleepUnlessStopped(std::stop_token stop, std::chrono::steady_clock::duration d) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace sonarik
