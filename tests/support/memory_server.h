// The reference of the export benchmarks: a local HTTP server that sends a
// body held in memory in 64 KiB chunks, as the exports send theirs, so that
// an export's time can be set against the bare cost of moving its bytes.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace sonarik::testing {

class MemoryServer {
public:
    explicit MemoryServer(const std::string& body) : body_(body) {
        server_.Get("/mem", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/csv", [this](size_t offset, httplib::DataSink& sink) {
                if (offset >= body_.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body_.data() + offset, std::min<size_t>(64 * 1024, body_.size() - offset));
            });
        });
        const int port = server_.bind_to_any_port("127.0.0.1");
        serving_ = std::thread([this] { server_.listen_after_bind(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
        client_->set_read_timeout(600, 0);
    }
    ~MemoryServer() {
        server_.stop();
        serving_.join();
    }
    MemoryServer(const MemoryServer&) = delete;
    MemoryServer& operator=(const MemoryServer&) = delete;

    // Fetches the body once; false when it did not arrive whole.
    bool Fetch() {
        auto res = client_->Get("/mem");
        return res && res->body.size() == body_.size();
    }

private:
    const std::string& body_;
    httplib::Server server_;
    std::thread serving_;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace sonarik::testing
