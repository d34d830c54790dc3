// The front's connection handling: the reader thread that gathers header
// blocks from every connection and answers those ready at once, the workers
// that run the other complete requests, and the reads and writes of a
// connection under its request's deadline.
#include "web/connections.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace sonarik::web {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Also the size from which Connection::Read receives straight into the caller's buffer, and the
// slack advance() reads past the header limit.
constexpr size_t kReadChunk = 16 * 1024;
// After a refusal, what the client still sends is read and dropped for a
// moment, so that closing does not reset the connection before the answer is read.
constexpr milliseconds kLinger{1000};
// Applies to each fill() in the Closing phase, not to the whole linger: the buffer is emptied
// after every pass, and kLinger ends the phase.
constexpr size_t kMaxLingerBytes = 256 * 1024;

// Only the line is lowered, so name must be given in lower case. The colon must follow at once:
// "content-length" matches "Content-Length: 5" but not "Content-Length-X: 5". The size check keeps
// line[name.size()] in range.
bool startsWithName(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
}

// Expects the colon at nameSize, as startsWithName has checked. Lines are cut at '\n', so the '\r'
// is stripped here: "Content-Length: 42\r" with 14 gives "42".
std::string_view headerValue(std::string_view line, size_t nameSize) {
    std::string_view v = line.substr(nameSize + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

}  // namespace

// Keeps nothing between calls: advance() runs it again over the whole buffered head each time more
// has come.
HeadCheck CheckHead(std::string_view b, const FrontLimits& limits) {
    HeadCheck out;
    // Blank lines before a request line are allowed (and not counted).
    size_t lead = 0;
    while (lead < b.size() && (b[lead] == '\r' || b[lead] == '\n')) ++lead;
    b.remove_prefix(lead);
    const size_t end = b.find("\r\n\r\n");
    // Keeps the last header's line end but not the empty line. "GET / HTTP/1.1\r\nHost: a\r\n\r\n"
    // has end 23, so head is 25 bytes with 2 newlines, and headBytes becomes 27.
    const std::string_view head = b.substr(0, end == std::string_view::npos ? b.size() : end + 2);
    const size_t lines = static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
    // The request line is not a header line.
    if (head.size() > limits.maxHeaderBytes || lines > limits.maxHeaderLines + 1) {
        // Checked before completeness, so a head that never ends is refused as soon as it passes a
        // limit.
        out.state = HeadCheck::TooLarge;
        return out;
    }
    if (end == std::string_view::npos) return out;
    out.state = HeadCheck::Complete;
    // Counts the skipped blank lines too, because callers measure from the start of the view they
    // passed in and advance start_ by this number.
    out.headBytes = lead + end + 4;
    bool chunked = false, expects = false, odd = false;
    // Starting behind the first newline skips the request line; the bound on at + 1 stops at the
    // newline that ends the head.
    for (size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
         at = head.find('\n', at + 1)) {
        std::string_view line = head.substr(at + 1);
        line = line.substr(0, line.find('\n'));
        if (startsWithName(line, "content-length")) {
            std::string_view v = headerValue(line, 14);
            // A length that does not read is left to the library to refuse.
            size_t n = 0;
            auto [stop, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            // The whole value must be digits: "12a" stops early and counts as odd, which leaves
            // contentLength as it was and keeps the body from being read ahead.
            odd = v.empty() || ec != std::errc() || stop != v.data() + v.size();
            if (!odd) out.contentLength = n;
        } else if (startsWithName(line, "transfer-encoding")) {
            chunked = true;
        } else if (startsWithName(line, "expect")) {
            expects = true;  // the client waits for "100 Continue" before it sends the body
        }
    }
    // Only a short body of known length is gathered by the reader thread. In the other cases the
    // request goes to a worker once its head is complete, and the body is read through
    // Connection::Read.
    out.readBodyAhead =
        !chunked && !expects && !odd && out.contentLength > 0 && out.contentLength <= limits.prereadBodyBytes;
    return out;
}

Connection::Connection(SocketHandle s, const FrontLimits& limits)
    : socket_(s), limits_(limits), peer_(PeerAddress(s)), deadline_(Clock::now() + limits.requestDeadline) {}

// False means the peer closed or the receive failed; bytes that came before that are still in
// buf_. The limit is on all unread bytes, not on what this call adds.
bool Connection::fill(size_t limit) {
    // The bytes handed out go, so that requests sent one behind the other do not pile up.
    if (start_ > 0) {
        buf_.erase(0, start_);
        start_ = 0;
    }
    char chunk[kReadChunk];
    while (buffered() < limit) {
        const size_t asked = std::min(sizeof chunk, limit - buffered());
        IoResult r = ReceiveSome(socket_, chunk, asked);
        if (r.status == IoStatus::WouldBlock) return true;
        if (r.status != IoStatus::Done) return false;
        buf_.append(chunk, r.bytes);
        // Less than asked: the socket is empty now, and asking again would only
        // be told so; the next wait tells when more has come.
        if (r.bytes < asked) return true;
    }
    return true;
}

// Returns the bytes copied, which may be fewer than size, 0 when the peer has closed, and -1 on
// failure or past the deadline. Bytes already buffered are handed out even after the deadline.
std::ptrdiff_t Connection::Read(char* out, size_t size) {
    for (;;) {
        if (size_t n = std::min(size, buffered()); n > 0) {
            std::copy_n(buf_.data() + start_, n, out);
            start_ += n;
            return static_cast<std::ptrdiff_t>(n);
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return -1;
        IoResult r;
        // Reached only with nothing buffered, so receiving past buf_ cannot put bytes out of
        // order.
        if (size >= kReadChunk) {
            r = ReceiveSome(socket_, out, size);
            if (r.status == IoStatus::Done) return static_cast<std::ptrdiff_t>(r.bytes);
        } else {
            // The library reads lines byte by byte: those come from a chunk read ahead.
            buf_.resize(kReadChunk);
            start_ = 0;
            r = ReceiveSome(socket_, buf_.data(), kReadChunk);
            // Cut to what really arrived, or to nothing, since whatever lies in buf_ behind start_
            // counts as received data.
            buf_.resize(r.status == IoStatus::Done ? r.bytes : 0);
            if (r.status == IoStatus::Done) continue;
        }
        if (r.status == IoStatus::Closed) return 0;
        if (r.status == IoStatus::Failed) return -1;
        if (!WaitSocket(socket_, false, left)) return -1;
    }
}

// All or nothing for the caller: size, or -1. Each wait gets a fresh requestDeadline instead of
// using deadline_, so a long answer may take longer in total as long as the client keeps taking
// parts.
std::ptrdiff_t Connection::Write(const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        IoResult r = SendSome(socket_, data + done, size - done);
        if (r.status == IoStatus::Done) {
            done += r.bytes;
            continue;
        }
        if (r.status != IoStatus::WouldBlock || !WaitSocket(socket_, true, limits_.requestDeadline)) return -1;
    }
    return static_cast<std::ptrdiff_t>(done);
}

// The buffer comes first: the socket no longer reports bytes that were already taken from it.
bool Connection::Readable() {
    if (buffered() > 0) return true;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    return left.count() > 0 && WaitSocket(socket_, false, left);
}

bool Connection::Writable() { return WaitSocket(socket_, true, limits_.requestDeadline); }

const std::pair<std::string, int>& Connection::Local() {
    if (!local_) local_ = LocalAddress(socket_);
    return *local_;
}

// Bytes left over belong to a request that has already begun, so it gets the request deadline at
// once; waiting on the socket for it might never end. Without any, the keepAlive time runs.
void Connection::nextRequest(Clock::time_point now) {
    if (buffered() > 0) {
        phase_ = Phase::Head;
        deadline_ = now + limits_.requestDeadline;
    } else {
        phase_ = Phase::Idle;
        deadline_ = now + limits_.keepAlive;
    }
}

Connections::Connections(FrontLimits limits, ServeOne serve, AnswerAtOnce atOnce)
    : limits_(limits), serve_(std::move(serve)), atOnce_(std::move(atOnce)) {
    // Made before the threads start, as readLoop waits on wakeRead_ from its first round.
    if (auto pair = WakePair()) std::tie(wakeRead_, wakeWrite_) = *pair;
    reader_ = std::thread([this] { readLoop(); });
    for (size_t i = 0; i < std::max<size_t>(1, limits_.workers); ++i) workers_.emplace_back([this] { workLoop(); });
}

Connections::~Connections() {
    // Joins the threads first: they use the wake sockets closed below.
    Stop();
    if (wakeRead_ != -1) CloseSocket(wakeRead_);
    if (wakeWrite_ != -1) CloseSocket(wakeWrite_);
}

// Takes over the socket in every case. One that is not accepted (stopping, maxConnections reached,
// or no non-blocking mode) is closed here directly and not through close(), which would lower
// open_ for a connection never counted.
void Connections::Adopt(SocketHandle s) {
    Conn c(new Connection(s, limits_));
    {
        std::lock_guard lock(mu_);
        if (!stopping_ && open_ < limits_.maxConnections && SetNonBlocking(s)) {
            ++open_;
            incoming_.push_back(std::move(c));
            c = nullptr;
        }
    }
    if (c) {
        CloseSocket(s);
        return;
    }
    wake();
}

void Connections::Stop() {
    {
        std::lock_guard lock(mu_);
        // A second call, such as the destructor's after an explicit Stop(), finds the reader
        // joined and returns.
        if (stopping_ && !reader_.joinable()) return;
        stopping_ = true;
    }
    wake();
    ready_cv_.notify_all();
    if (reader_.joinable()) reader_.join();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    // With the threads joined and Adopt refusing newcomers, nothing is added to the queues any
    // more. What readLoop was still waiting on it has closed itself.
    std::lock_guard lock(mu_);
    for (Conn& c : incoming_) CloseSocket(c->socket_);
    for (Conn& c : ready_) CloseSocket(c->socket_);
    incoming_.clear();
    ready_.clear();
}

void Connections::wake() {
    const char byte = 1;
    // A send that fails may be ignored: readLoop looks at incoming_ and stopping_ again after
    // about a second anyway.
    if (wakeWrite_ != -1) (void)SendSome(wakeWrite_, &byte, 1);
}

// Takes mu_ itself, so the caller must not hold it. The count drops only after the socket is
// closed, so Adopt does not fill the place too early.
void Connections::close(Conn c) {
    ShutdownSending(c->socket_);
    CloseSocket(c->socket_);
    std::lock_guard lock(mu_);
    --open_;
}

// Runs on the reader thread and therefore tries a single send without waiting. The socket stays
// open in the Closing phase, and advance() closes it later. The length counts the added newline:
// "request timeout" is 15 characters and is announced as 16.
void Connections::refuse(Connection& c, std::string_view statusLine, std::string_view text) {
    const std::string answer = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n{}\n",
        statusLine, text.size() + 1, text);
    (void)SendSome(c.socket_, answer.data(), answer.size());
    ShutdownSending(c.socket_);
    c.phase_ = Connection::Phase::Closing;
    c.buf_.clear();
    c.start_ = 0;
    c.deadline_ = Clock::now() + kLinger;
}

// Runs on the reader thread. False leaves the connection untouched for a worker; true means
// pending_ holds an answer that sendPending must now send.
bool Connections::answerAtOnce(Connection& k) {
    // The last request a connection may carry closes it: the workers do that.
    if (!atOnce_ || k.head_.contentLength > 0 || k.served_ + 1 >= limits_.keepAliveRequests) return false;
    std::optional<ReadyAnswer> answer = atOnce_(std::string_view(k.buf_).substr(k.start_, k.head_.headBytes), k);
    if (!answer) return false;
    ++k.served_;
    // Taken off before sending, because nextRequest picks the next phase by what is still
    // buffered.
    k.start_ += k.head_.headBytes;
    k.pending_ = {std::move(answer->head), std::move(answer->body), 0};
    return true;
}

// False means the connection must be closed. True means either all is sent and the phase has moved
// on, or the socket is full and the phase is still Sending; callers tell the two apart by the
// phase.
bool Connections::sendPending(Connection& k, Clock::time_point now) {
    using Phase = Connection::Phase;
    Connection::Pending& p = k.pending_;
    const size_t total = p.head.size() + p.body->size();
    if (k.phase_ != Phase::Sending) {
        k.phase_ = Phase::Sending;
        k.deadline_ = now + limits_.requestDeadline;
    }
    while (p.sent < total) {
        std::string_view pieces[2] = {p.head, *p.body};
        // With a head of 100 bytes, a body of 500 and 250 sent, fromHead is 100: the first piece
        // is empty and the second starts at body byte 150.
        const size_t fromHead = std::min(p.sent, p.head.size());
        pieces[0].remove_prefix(fromHead);
        pieces[1].remove_prefix(p.sent - fromHead);
        IoResult r = SendPieces(k.socket_, pieces);
        if (r.status == IoStatus::WouldBlock) return true;
        if (r.status != IoStatus::Done) return false;
        p.sent += r.bytes;
        // The client has as long for each part it takes as the workers give it.
        k.deadline_ = now + limits_.requestDeadline;
    }
    p = {};
    k.nextRequest(now);
    return true;
}

// True keeps the connection in the reader's list. False means c has been moved away, closed or
// queued for a worker, and must not be used again. ready means writable in the Sending phase and
// readable in the others.
bool Connections::advance(Conn& c, bool ready, Clock::time_point now) {
    using Phase = Connection::Phase;
    Connection& k = *c;
    if (k.phase_ == Phase::Closing) {
        if (ready) {
            const bool open = k.fill(kMaxLingerBytes);
            k.buf_.clear();
            k.start_ = 0;
            if (open && now < k.deadline_) return true;
        } else if (now < k.deadline_) {
            return true;
        }
        close(std::move(c));
        return false;
    }
    if (k.phase_ == Phase::Sending) {
        if (ready && !sendPending(k, now)) {
            close(std::move(c));
            return false;
        }
        if (k.phase_ == Phase::Sending) {
            if (now < k.deadline_) return true;
            close(std::move(c));
            return false;
        }
        ready = false;  // the wait was for writing: what the client sent meanwhile comes with the next
    }
    if (ready) {
        // Past the header limit is read only far enough to tell that it is past.
        const size_t limit = k.phase_ == Phase::Body ? k.head_.headBytes + k.head_.contentLength
                                                     : limits_.maxHeaderBytes + kReadChunk;
        const size_t before = k.buffered();
        const bool open = k.fill(limit);
        // The first byte of a request ends the keepAlive wait. Later bytes do not move this
        // deadline, so a head sent in drips still runs into the 408 below.
        if (k.phase_ == Phase::Idle && k.buffered() > before) {
            k.phase_ = Phase::Head;
            k.deadline_ = now + limits_.requestDeadline;
        }
        // A peer that closed after sending new bytes may have sent a whole request, so those are
        // looked at first; if they are not enough, the next pass finds nothing new and closes.
        if (!open && k.buffered() == before) {
            close(std::move(c));
            return false;
        }
    }
    // Requests sent one behind the other are answered in their order.
    for (;;) {
        if (k.phase_ == Phase::Head && k.buffered() > 0) {
            k.head_ = CheckHead(std::string_view(k.buf_).substr(k.start_), limits_);
            if (k.head_.state == HeadCheck::TooLarge) {
                refuse(k, "431 Request Header Fields Too Large", "request header fields too large");
                return true;
            }
            // Body means only that the head is complete; requests without a body pass through it
            // too.
            if (k.head_.state == HeadCheck::Complete) k.phase_ = Phase::Body;
        }
        if (k.phase_ != Phase::Body ||
            (k.head_.readBodyAhead && k.buffered() < k.head_.headBytes + k.head_.contentLength))
            break;
        if (answerAtOnce(k)) {
            if (!sendPending(k, now)) {
                close(std::move(c));
                return false;
            }
            // The client is not taking the answer fast enough: requests behind it stay in the
            // buffer until it is sent, which keeps the order.
            if (k.phase_ == Phase::Sending) return true;
            continue;
        }
        // A long body gets time in proportion to its length.
        if (!k.head_.readBodyAhead && k.head_.contentLength > 0)
            k.deadline_ += std::chrono::seconds(k.head_.contentLength / std::max<size_t>(1, limits_.minBodyRate));
        // The deadline is set before the push: from then on the connection belongs to a worker,
        // and k must not be touched.
        std::lock_guard lock(mu_);
        ready_.push_back(std::move(c));
        ready_cv_.notify_one();
        return false;
    }
    // An idle connection has no request to answer and is closed silently; one that has begun gets
    // a 408 and lingers.
    if (now >= k.deadline_) {
        if (k.phase_ == Phase::Idle) {
            close(std::move(c));
            return false;
        }
        refuse(k, "408 Request Timeout", "request timeout");
    }
    return true;
}

// The waiting list belongs to this thread alone and needs no lock; connections enter it through
// incoming_ and leave it when advance() returns false.
void Connections::readLoop() {
    std::vector<Conn> waiting;
    std::vector<SocketWait> polls;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stopping_) break;
            for (Conn& c : incoming_) waiting.push_back(std::move(c));
            incoming_.clear();
        }
        auto now = Clock::now();
        // Newcomers may already hold a whole request (pipelined behind the last one).
        std::erase_if(waiting, [&](Conn& c) { return !advance(c, false, now); });

        auto nearest = now + std::chrono::seconds(1);
        // Entry 0 is the wake socket, so polls[i + 1] belongs to waiting[i]. That is why finished
        // connections are only set to null in the loop below and erased after it.
        polls.assign(1, SocketWait{wakeRead_});
        for (const Conn& c : waiting) {
            polls.push_back(SocketWait{c->socket_, c->phase_ == Connection::Phase::Sending});
            nearest = std::min(nearest, c->deadline_);
        }
        // The cast rounds down; without the extra millisecond the loop would wake just before a
        // deadline and spin. 2.7 ms left becomes a wait of 3.
        const auto wait = std::chrono::duration_cast<milliseconds>(nearest - now) + milliseconds(1);
        if (!WaitReady(polls, std::max(wait, milliseconds(0)))) polls.assign(polls.size(), SocketWait{});
        if (polls[0].ready) {
            char drain[64];
            // Emptied completely, so that several wake-ups count as one and the next wait does not
            // return at once for old bytes.
            while (ReceiveSome(wakeRead_, drain, sizeof drain).status == IoStatus::Done) {
            }
        }
        now = Clock::now();
        for (size_t i = 0; i < waiting.size(); ++i)
            if (!advance(waiting[i], polls[i + 1].ready, now)) waiting[i] = nullptr;
        std::erase(waiting, nullptr);
    }
    for (Conn& c : waiting) close(std::move(c));
}

void Connections::workLoop() {
    for (;;) {
        Conn c;
        {
            std::unique_lock lock(mu_);
            ready_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
            // Requests still queued are not served when stopping; Stop() closes them after the
            // join.
            if (stopping_) return;
            c = std::move(ready_.front());
            ready_.pop_front();
        }
        // Counts requests answered at once as well, since both paths raise served_. With
        // keepAliveRequests at 100, the hundredth request is the last.
        const bool last = ++c->served_ >= limits_.keepAliveRequests;
        bool keep;
        {
            std::lock_guard lock(mu_);
            keep = !stopping_;
        }
        // Called without the lock, as a request may take long. The second argument says that the
        // connection will close after this answer.
        keep = serve_(*c, last || !keep) && !last;
        std::unique_lock lock(mu_);
        // Checked again under the lock that also covers the push, since Stop() may have begun
        // while the request ran.
        if (!keep || stopping_) {
            lock.unlock();
            close(std::move(c));
            continue;
        }
        c->nextRequest(Clock::now());
        incoming_.push_back(std::move(c));
        lock.unlock();
        // The reader is not watching this socket yet; without the wake-up the next request could
        // wait up to a second.
        wake();
    }
}

}  // namespace sonarik::web
