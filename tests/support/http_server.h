// A small HTTP server on 127.0.0.1 for the HTTP client, download and webhook
// tests, answering every GET and POST through one handler that dispatches on
// the path (and the method, where it matters).
// Started on a free port and stopped when it goes out of scope.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace sonarik::testing {

class TestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit TestServer(Handler handler) : handler_(std::move(handler)) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handler_(req, res); });
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handler_(req, res); });
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~TestServer() {
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

private:
    Handler handler_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace sonarik::testing
