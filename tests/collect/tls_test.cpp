// Certificate checks: a TLS server on 127.0.0.1 with a self-signed
// certificate (made here with OpenSSL) must be refused by get and by rawGet,
// whose handshake verifies the server like any HTTPS client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "collect/collector.h"

namespace sonarik {
namespace {

// Answers every TLS connection with a small HTTP page, until destroyed.
class SelfSignedServer {
public:
    // Prepares the certificate and the listening socket before it starts the thread, because serve
    // uses ctx_ and fd_ from its first turn. Once the constructor returns, clients can connect at
    // once; the kernel queues them until accept.
    SelfSignedServer() {
        ctx_ = SSL_CTX_new(TLS_server_method());
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from a minute ago until an hour ahead, so the dates give no ground for a refusal.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer equal to subject and a signature with the certificate's own key make it
        // self-signed. The signature covers the fields, so signing comes after all of them are
        // set.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        // The context holds its own references to both objects, so the local ones can go.
        X509_free(cert);
        EVP_PKEY_free(key);

        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the system picks a free one, which getsockname then
        // reads back.
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SelfSignedServer() {
        // The thread must have ended before the socket and context it uses are released.
        stop_ = true;
        thread_.join();
        close(fd_);
        SSL_CTX_free(ctx_);
    }
    int port() const { return port_; }
    int handshakes() const { return handshakes_.load(); }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit brings the loop back to stop_; waiting in accept with no client
            // would block the join in the destructor.
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            // A silent client holds up a read for two seconds at most, so it cannot keep the
            // thread for good.
            timeval tv{2, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            // SSL_accept gives 1 only for a completed handshake. A client that rejects the
            // certificate breaks off earlier and is not counted.
            if (SSL_accept(ssl) == 1) {
                ++handshakes_;
                char buf[4096];
                SSL_read(ssl, buf, sizeof buf);
                std::string page = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
                SSL_write(ssl, page.data(), int(page.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(c);
        }
    }

    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    // stop_ and handshakes_ are each written on one thread and read on another, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakes_{0};
    std::thread thread_;
};

Stream tlsStream(int port) {
    Stream s;
    s.ID = "t";
    s.Type = kShoutcast2;
    s.Host = "127.0.0.1";
    s.Port = port;
    s.TLS = true;
    return s;
}

TEST(Tls, SelfSignedCertificateIsRefused) {
    SelfSignedServer srv;
    Collector c(std::chrono::milliseconds(5000), kCollectorUserAgent);
    Stream s = tlsStream(srv.port());

    auto raw = c.rawGet(Context{}, "/stats?sid=1&json=1", false, s);
    ASSERT_FALSE(raw) << "rawGet accepted a self-signed certificate";
    // The message has to mention the certificate, since a failed connection or a timeout would
    // also be an error but would prove nothing about the check.
    EXPECT_NE(raw.error().message().find("certificate"), std::string::npos) << raw.error().message();

    auto body = c.get(Context{}, c.base(s) + "/status-json.xsl", false, s);
    ASSERT_FALSE(body) << "get accepted a self-signed certificate";
    EXPECT_NE(body.error().message().find("certificate"), std::string::npos) << body.error().message();
    // Seen from the server, both clients broke off before a request could be sent.
    EXPECT_EQ(srv.handshakes(), 0);
}

}  // namespace
}  // namespace sonarik
