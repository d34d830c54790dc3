// POSIX sockets: fcntl, recv and send (also gathered) without signals, poll, socketpair.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/socket.h"

namespace sonarik {

namespace {

// Wraps blocking-style socket calls so that their results come back as values instead of errno.
// ReceiveSome, SendSome and SendPieces pass the raw return count through outcome, which sorts it
// into done, closed, try later or failed. After WouldBlock a caller can wait with WaitSocket or
// WaitReady and repeat the call. No state is kept here; the handle is the descriptor itself, and
// it must not be used after CloseSocket.
int fd(SocketHandle s) { return static_cast<int>(s); }

int millis(std::chrono::milliseconds t) {
    // A negative timeout would make poll wait forever, so it becomes 0, a check without waiting.
    // The cap keeps the cast within int: 2,000,000 ms waits at most 1,000,000, about 17 minutes.
    return t.count() < 0 ? 0 : t.count() > 1000000 ? 1000000 : static_cast<int>(t.count());
}

IoResult outcome(ssize_t n) {
    if (n > 0) return {IoStatus::Done, static_cast<size_t>(n)};
    if (n == 0) return {IoStatus::Closed};
    // errno has to be read before any other call can overwrite it. An interrupted call moved no
    // bytes, so it counts as one to repeat.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {IoStatus::WouldBlock};
    return {IoStatus::Failed};
}

std::pair<std::string, int> addressOf(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        // Ports are stored in network byte order: the bytes 0x1F 0x90 give 8080 on any host.
        return {text, ntohs(v4->sin_port)};
    }
    if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return {text, ntohs(v6->sin6_port)};
    }
    return {"", 0};
}

// The address of one end of s, as getpeername or getsockname tells it.
template <typename GetName>
std::pair<std::string, int> nameOf(SocketHandle s, GetName getName) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // A socket with no peer makes getpeername fail, which gives an empty address and port 0.
    if (getName(fd(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return {"", 0};
    return addressOf(a);
}

}  // namespace

bool SetNonBlocking(SocketHandle s) {
    int flags = fcntl(fd(s), F_GETFL, 0);
    return flags >= 0 && fcntl(fd(s), F_SETFL, flags | O_NONBLOCK) == 0;
}

// An empty buffer also makes recv return 0 and so reads as Closed; pass a size above 0.
IoResult ReceiveSome(SocketHandle s, char* buf, size_t size) { return outcome(recv(fd(s), buf, size, 0)); }

IoResult SendSome(SocketHandle s, const char* data, size_t size) {
    IoResult r = outcome(send(fd(s), data, size, MSG_NOSIGNAL));
    // Zero from send means nothing was taken, not that the peer has closed.
    return r.status == IoStatus::Closed ? IoResult{IoStatus::WouldBlock} : r;
}

IoResult SendPieces(SocketHandle s, std::span<const std::string_view> pieces) {
    std::vector<iovec> parts;
    parts.reserve(pieces.size());
    // iovec has no const form, but sendmsg only reads the bytes. The count returned runs across
    // all pieces and may end inside one: 7 for pieces of 5 and 10 bytes leaves 8 of the second.
    for (std::string_view p : pieces) parts.push_back({const_cast<char*>(p.data()), p.size()});
    msghdr m{};
    m.msg_iov = parts.data();
    m.msg_iovlen = parts.size();
    IoResult r = outcome(sendmsg(fd(s), &m, MSG_NOSIGNAL));
    return r.status == IoStatus::Closed ? IoResult{IoStatus::WouldBlock} : r;
}

bool WaitSocket(SocketHandle s, bool forWrite, std::chrono::milliseconds timeout) {
    pollfd p{fd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    // A timeout and a failed poll both give false.
    return poll(&p, 1, millis(timeout)) > 0;
}

bool WaitReady(std::span<SocketWait> sockets, std::chrono::milliseconds timeout) {
    std::vector<pollfd> polls;
    polls.reserve(sockets.size());
    for (const SocketWait& w : sockets)
        polls.push_back({fd(w.socket), static_cast<short>(w.forWrite ? POLLOUT : POLLIN), 0});
    int n = poll(polls.data(), polls.size(), millis(timeout));
    if (n < 0) return errno == EINTR;
    // revents also carries POLLERR and POLLHUP, which are not asked for, so a broken socket is
    // marked ready and the next call on it reports the cause.
    for (size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = polls[i].revents != 0;
    return true;
}

Result<std::pair<SocketHandle, SocketHandle>> WakePair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return Fail("socketpair: {}", errno);
    SetNonBlocking(fds[0]);
    SetNonBlocking(fds[1]);
    return std::pair<SocketHandle, SocketHandle>{fds[0], fds[1]};
}

std::pair<std::string, int> PeerAddress(SocketHandle s) { return nameOf(s, getpeername); }

std::pair<std::string, int> LocalAddress(SocketHandle s) { return nameOf(s, getsockname); }

void ShutdownSending(SocketHandle s) { shutdown(fd(s), SHUT_WR); }

void CloseSocket(SocketHandle s) { close(fd(s)); }

}  // namespace sonarik
