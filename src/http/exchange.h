// The server's state shared by its threads (Server::Impl), and Exchange: one
// request on one connection, from its raw target to the end of its answer,
// shared by the connection's thread and the helper thread of the request (the
// handler of a request with a body, or the producer of a streamed body).
// Internal to the server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <microhttpd.h>

#include "http/message.h"
#include "http/server.h"

namespace sonarik::http {

struct Server::Impl {
    explicit Impl(Handler h) : handler(std::move(h)) {}

    // Until Serve runs (or Shutdown), a request waits here.
    void WaitOpen();
    // Runs fn on a thread of its own, counted so that the server outlives it.
    void Spawn(std::function<void()> fn);
    // A request begins and ends (what Shutdown waits for).
    void Begin();
    void End();

    const Handler handler;
    Limits limits;
    MHD_Daemon* daemon = nullptr;
    MHD_socket listening = MHD_INVALID_SOCKET;  // handed back by the quiesce, closed after the stop
    int port = 0;
    std::string host;
    size_t threads = 0;
    std::atomic<bool> starting{false};  // within Bind: the library's messages say why a start fails
    std::string startError;

    std::mutex mu;
    std::condition_variable cv;
    std::atomic<bool> open{false};
    bool bound = false;
    bool stopping = false;
    bool done = false;  // Shutdown has finished
    // Begun and not completed: counted without the lock (every request
    // passes here); the lock only for the wake-up of a waiting Shutdown.
    std::atomic<size_t> inFlight{0};
    size_t helpers = 0;
};

struct Exchange {
    using Clock = std::chrono::steady_clock;

    Exchange(Server::Impl& s, MHD_Connection* c, std::string target) : server(s), conn(c), uri(std::move(target)) {}
    ~Exchange();

    // Fills request from the connection: method, target, headers, client address.
    void ReadHead(const char* method);
    // An answer to the head alone, when it breaks a limit or its framing is
    // ambiguous (431, 400); else nothing happens and false.
    bool RefuseHead();
    // Whether the request announces a body.
    bool HasBody() const;

    // Runs the handler on a thread of its own, reading the body as it arrives.
    void StartHandler();
    // Takes the next piece of the body from the connection; false when it must
    // wait (the connection is then suspended, the piece stays with the caller).
    bool TakeBody(const char* data, size_t size);
    // The body is complete: true once the handler has answered, else the
    // connection is suspended until it does.
    bool BodyEnded();
    // The body is past its deadline, or has gone on for too long after the
    // handler answered: the connection is to end.
    bool PastDeadline() const { return Clock::now() > deadline; }
    bool DroppedTooMuch();
    // The handler's reading ends as if the client had gone.
    void CutOff();

    // Queues response on the connection (a streamed body starts its producer).
    MHD_Result Send() { return send(response); }
    // A plain-text answer that closes the connection.
    MHD_Result SendError(int status, std::string_view text);

    // The connection has ended: every wait of the helper threads ends.
    void Gone();

    // Content reader of a streamed body (libmicrohttpd's callback).
    ssize_t ReadStream(char* buf, size_t max);

    Server::Impl& server;
    MHD_Connection* conn;
    std::string uri;  // the request target as received
    bool headRead = false;
    bool threaded = false;  // the handler runs on a thread of its own
    Request request;
    Response response;
    Clock::time_point deadline;
    std::weak_ptr<Exchange> self;

private:
    MHD_Result send(Response& w);
    // Resumes the suspended connection; under mu.
    void wake();
    // Suspends the connection until wake; under mu, on the connection's thread.
    void sleep();
    // The body's pieces one by one to onPiece, on the handler's thread.
    bool readBody(const std::function<bool(std::string_view)>& onPiece);
    bool readMultipart(const std::function<bool(const FormPart&)>& onPart, const BodyReceiver& onData);
    void produce();

    std::mutex mu;
    std::condition_variable cv;
    bool gone = false;
    bool suspended = false;
    // The body on its way to the handler.
    std::deque<std::string> body;
    bool bodyEnd = false;
    bool cut = false;
    bool answered = false;
    size_t dropped = 0;  // body bytes that arrived after the handler answered
    MHD_PostProcessor* multipart = nullptr;
    // Where the post processor hands each piece of a part: name, file name, type, bytes, offset.
    std::function<bool(const char*, const char*, const char*, std::string_view, uint64_t)> partSink;
    // The streamed body on its way to the client.
    std::deque<std::string> out;
    size_t outAt = 0;  // bytes of out.front() already sent
    bool produced = false;
    bool failed = false;
};

}  // namespace sonarik::http
