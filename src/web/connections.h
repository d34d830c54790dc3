// The client connections of the HTTP front, held by the front itself rather
// than by the HTTP library's thread pool: one thread reads every request's
// header block (and a small body) from all connections at once, within
// limits of size, line count and time, and only a complete request reaches a
// worker. Slow or idle clients therefore never hold a worker, and a header
// block too large is answered 431 before it fills memory. A request whose
// answer is ready at once (a kept page) is answered by the reader itself,
// without a worker: what the client does not take at once is sent as it
// reads, so that a client that stops reading holds nothing but its connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace sonarik::web {

struct FrontLimits {
    size_t maxHeaderBytes = 64 * 1024;  // the request line and the header block together
    size_t maxHeaderLines = 100;
    // From a request's first byte to its last (header block and body).
    std::chrono::milliseconds requestDeadline{10000};
    // How long an idle connection waits for its next request.
    std::chrono::milliseconds keepAlive{2000};
    size_t keepAliveRequests = 100;
    size_t workers = 8;
    size_t maxConnections = 512;
    // Bodies up to this size are read before a worker takes the request.
    size_t prereadBodyBytes = 64 * 1024;
    // A larger body (an uploaded backup) gets more time: its length at this rate, in bytes per second.
    size_t minBodyRate = 64 * 1024;
};

// Where the header block of buffered bytes stands.
struct HeadCheck {
    enum State { Partial, Complete, TooLarge } state = Partial;
    size_t headBytes = 0;      // with Complete: up to and including the blank line
    size_t contentLength = 0;  // with Complete: the declared body length (0 when none)
    bool readBodyAhead = false;  // with Complete: a small body with a known length, read before a worker runs
};
HeadCheck CheckHead(std::string_view buffered, const FrontLimits& limits);

// One client connection as a worker sees it while it runs a request.
class Connection {
public:
    // Bytes read ahead first, then the socket, until the request's deadline:
    // the count read, 0 at the end of the stream, -1 on a failure or past the deadline.
    std::ptrdiff_t Read(char* buf, size_t size);
    // The count written (all of it), or -1 when the client stopped taking the
    // answer for the length of a request deadline.
    std::ptrdiff_t Write(const char* data, size_t size);
    // Something to read before the deadline.
    bool Readable();
    bool Writable();
    SocketHandle Socket() const { return socket_; }
    const std::pair<std::string, int>& Peer() const { return peer_; }
    // Asked once per connection, not once per request.
    const std::pair<std::string, int>& Local();

private:
    friend class Connections;
    // Sending: the reader is writing an answer that the client has not taken in full yet.
    enum class Phase { Idle, Head, Body, Sending, Closing };

    Connection(SocketHandle s, const FrontLimits& limits);
    // Reads what the socket holds now, until limit bytes are buffered; false at its end or on a failure.
    bool fill(size_t limit);
    size_t buffered() const { return buf_.size() - start_; }
    // After an answer: waits for the next request, or reads the one already begun.
    void nextRequest(std::chrono::steady_clock::time_point now);

    SocketHandle socket_;
    const FrontLimits& limits_;
    std::pair<std::string, int> peer_;
    std::string buf_;
    size_t start_ = 0;  // bytes of buf_ already handed out
    Phase phase_ = Phase::Idle;  // a fresh connection has sent nothing yet
    std::chrono::steady_clock::time_point deadline_;
    size_t served_ = 0;
    HeadCheck head_;
    std::optional<std::pair<std::string, int>> local_;
    struct Pending {
        std::string head;
        std::shared_ptr<const std::string> body;
        size_t sent = 0;  // of head and body together
    } pending_;  // with Sending
};

// An answer the reader writes itself: the header block, then a body that is
// shared with other answers and kept alive by its owner.
struct ReadyAnswer {
    std::string head;
    std::shared_ptr<const std::string> body;
};

class Connections {
public:
    // Runs one request on a connection whose header block has arrived;
    // closeAfter asks that the connection end with it. True when the
    // connection may carry another request.
    using ServeOne = std::function<bool(Connection& c, bool closeAfter)>;
    // The answer of a complete request without a body (its bytes up to the
    // blank line) when it is ready at once, the connection staying open;
    // nothing sends the request to a worker. Runs on the reader's thread, so
    // it must never wait.
    using AnswerAtOnce = std::function<std::optional<ReadyAnswer>(std::string_view request, Connection& c)>;

    Connections(FrontLimits limits, ServeOne serve, AnswerAtOnce atOnce = {});
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Takes over a freshly accepted socket.
    void Adopt(SocketHandle s);
    // Closes the waiting connections, lets the requests in progress finish
    // and ends the threads. Idempotent.
    void Stop();

private:
    using Conn = std::unique_ptr<Connection>;
    void readLoop();
    void workLoop();
    void wake();
    // Moves a connection on after bytes arrived or its deadline passed; false when it was closed.
    // ready: the socket can be read (or written, while Sending).
    bool advance(Conn& c, bool ready, std::chrono::steady_clock::time_point now);
    // Takes the buffered request's answer from atOnce_ when it has one.
    bool answerAtOnce(Connection& c);
    // Writes what the client takes of the pending answer; false when the client has gone.
    bool sendPending(Connection& c, std::chrono::steady_clock::time_point now);
    void refuse(Connection& c, std::string_view statusLine, std::string_view text);
    void close(Conn c);

    const FrontLimits limits_;
    const ServeOne serve_;
    const AnswerAtOnce atOnce_;
    SocketHandle wakeRead_ = -1, wakeWrite_ = -1;

    std::mutex mu_;
    std::condition_variable ready_cv_;
    std::deque<Conn> incoming_;  // adopted or back from a worker, for the reader
    std::deque<Conn> ready_;     // complete requests, for the workers
    size_t open_ = 0;
    bool stopping_ = false;

    std::vector<std::thread> workers_;
    std::thread reader_;
};

}  // namespace sonarik::web
