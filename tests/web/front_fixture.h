// The web front behind its real HTTP server on 127.0.0.1 for the tests of the
// configuration and maintenance pages: a store on a fresh data directory, a
// stand-in geo status, a real client, config.json read back from the disk,
// and a home directory of its own so that start at login never touches the
// real user's files or their systemd manager.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/files.h"
#include "model/json.h"
#include "support/temp_dir.h"
#include "web/http_server.h"
#include "web/sandbox_home.h"

namespace sonarik::testing {

// A geo status whose answers the test sets; counts the updates asked for.
class FakeGeo : public web::GeoStatus {
public:
    bool loaded = false;
    std::string source;
    bool city = false;
    bool managed = false;
    Instant updatedAt;
    bool updateSucceeds = true;
    std::vector<std::string> updates;  // the templates UpdateNow was given
    Failure failure;
    Instant nextRound;
    int64_t ranges = 0;
    Instant dataTime;

    bool Loaded() const override { return loaded; }
    std::string Source() const override { return source; }
    bool HasCity() const override { return city; }
    bool Managed() const override { return managed; }
    Instant UpdatedAt() const override { return updatedAt; }
    Failure LastFailure() const override { return failure; }
    Instant NextRound() const override { return nextRound; }
    int64_t Ranges() const override { return ranges; }
    Instant DataTime() const override { return dataTime; }
    Status UpdateNow(std::string_view urlTemplate) override {
        updates.emplace_back(urlTemplate);
        if (!updateSucceeds) return Fail("download: HTTP 404");
        loaded = managed = true;
        source = "geo-auto.csv";
        updatedAt = Instant::FromUnix(1714559400, 0, 7200);
        return Ok();
    }
};

// What config.json holds, read from the file.
struct StoredConfig {
    std::vector<Station> stations;
    std::vector<Stream> streams;
    Settings settings;
};

inline StoredConfig ReadStoredConfig(const std::string& dir) {
    StoredConfig out;
    auto text = ReadFile(dir + "/config.json");
    EXPECT_TRUE(text) << "config.json";
    if (!text) return out;
    EXPECT_TRUE(ReadJSONObject(*text, {{"stations", &out.stations}, {"streams", &out.streams}, {"settings", &out.settings}}))
        << *text;
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string FormBody(const Fields& fields) {
    std::string body;
    for (const auto& [k, v] : fields) {
        if (!body.empty()) body += '&';
        body += web::EncodeQueryComponent(k) + "=" + web::EncodeQueryComponent(v);
    }
    return body;
}

// Sends one request as it stands and returns the whole answer as received;
// for headers that the HTTP client would decode (Location).
inline std::string RawExchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// The Location header of an answer, exactly as sent.
inline std::string RawLocation(const std::string& answer) {
    size_t at = answer.find("\r\nLocation: ");
    if (at == std::string::npos) return "";
    at += 12;
    return answer.substr(at, answer.find("\r\n", at) - at);
}

class LiveFront {
public:
    explicit LiveFront(std::string dir, web::GeoStatus* geo = nullptr) : dir_(std::move(dir)) {
        auto opened = Store::Open(dir_);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
        store_ = std::move(*opened);
        server_ = web::Server::New(*store_, geo);
        http_ = std::make_unique<web::HttpServer>(*server_);
        EXPECT_TRUE(http_->Bind("127.0.0.1:0"));
        serving_ = std::thread([this] { EXPECT_TRUE(http_->Serve()); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", http_->Port());
        client_->set_read_timeout(60, 0);
    }
    ~LiveFront() {
        client_.reset();
        EXPECT_TRUE(http_->Shutdown(std::chrono::seconds(3)));
        serving_.join();
    }

    Store& store() { return *store_; }
    web::Server& server() { return *server_; }
    httplib::Client& client() { return *client_; }
    const std::string& dir() const { return dir_; }
    int port() const { return http_->Port(); }

    httplib::Result get(const std::string& path, const httplib::Headers& h = {}) {
        return client_->Get(path.c_str(), h);
    }
    httplib::Result post(const std::string& path, const Fields& fields, const httplib::Headers& h = {}) {
        return client_->Post(path.c_str(), h, FormBody(fields), "application/x-www-form-urlencoded");
    }
    // Posts and expects the 303 of an action; returns its Location.
    std::string action(const std::string& path, const Fields& fields, const httplib::Headers& h = {}) {
        auto res = post(path, fields, h);
        EXPECT_TRUE(res) << path;
        if (!res) return "";
        EXPECT_EQ(res->status, 303) << path << ": " << res->body;
        return res->get_header_value("Location");
    }
    // The Location of the answer to a GET (empty fields) or a form POST, as sent.
    std::string rawLocation(const std::string& path, const Fields& fields = {}) {
        const std::string body = FormBody(fields);
        std::string req = (fields.empty() ? "GET " : "POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port()) + "\r\nConnection: close\r\n";
        if (!fields.empty())
            req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n";
        return RawLocation(RawExchange(port(), req + "\r\n" + body));
    }
    StoredConfig stored() const { return ReadStoredConfig(dir_); }

private:
    std::string dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<web::Server> server_;
    std::unique_ptr<web::HttpServer> http_;
    std::thread serving_;
    std::unique_ptr<httplib::Client> client_;
};

inline bool Contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

}  // namespace sonarik::testing
