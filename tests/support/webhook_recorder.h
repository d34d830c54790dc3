// A webhook on 127.0.0.1 that records what is posted to it: each body with
// the moment it arrived, answered with the next status of a script (the last
// one repeats). Tests wait for a number of posts with a generous bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace sonarik::testing {

class WebhookRecorder {
public:
    struct Post {
        std::string body;
        std::string contentType;
        std::chrono::steady_clock::time_point at;
    };

    explicit WebhookRecorder(std::vector<int> statuses = {204})
        : statuses_(std::move(statuses)), server_([this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(mu_);
              posts_.push_back({req.body, req.get_header_value("Content-Type"), std::chrono::steady_clock::now()});
              res.status = statuses_[std::min(posts_.size(), statuses_.size()) - 1];
              arrived_.notify_all();
          }) {}

    std::string url(std::string_view path = "/hook") const { return server_.url(path); }

    // The posts so far, once there are at least n or after the bound.
    std::vector<Post> WaitFor(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        arrived_.wait_for(lock, bound, [&] { return posts_.size() >= n; });
        return posts_;
    }
    std::vector<Post> Posts() {
        std::lock_guard lock(mu_);
        return posts_;
    }

private:
    std::mutex mu_;
    std::condition_variable arrived_;
    std::vector<int> statuses_;
    std::vector<Post> posts_;
    TestServer server_;  // last: stopped before what its handler uses goes away
};

}  // namespace sonarik::testing
