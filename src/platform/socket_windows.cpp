// Windows sockets: ioctlsocket, recv and send (also gathered), WSAPoll, and a loopback
// connection standing in for socketpair.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/socket.h"

namespace sonarik {

namespace {

// Gives the Winsock calls the same results as their POSIX counterparts, reading errors from
// WSAGetLastError. Receives and plain sends go through outcome, while SendPieces builds its result
// from the byte count that WSASend stores separately. WaitSocket and WaitReady tell when a call
// that gave WouldBlock is worth repeating. The functions keep no state and do not call WSAStartup,
// so Winsock must be started before any of them is used.
SOCKET sock(SocketHandle s) { return static_cast<SOCKET>(s); }

INT millis(std::chrono::milliseconds t) {
    // WSAPoll takes a negative timeout as no limit, so it becomes 0, which returns at once; the
    // upper cap keeps the value within INT.
    return t.count() < 0 ? 0 : t.count() > 1000000 ? 1000000 : static_cast<INT>(t.count());
}

IoResult outcome(int n) {
    if (n > 0) return {IoStatus::Done, static_cast<size_t>(n)};
    // A receive gives 0 once the peer has ended its side; SendSome turns the same 0 into
    // WouldBlock.
    if (n == 0) return {IoStatus::Closed};
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINTR) return {IoStatus::WouldBlock};
    return {IoStatus::Failed};
}

// Winsock takes lengths as int, and a size of 3 GiB would turn negative in the cast. A single send
// or receive is held to 1 GiB, and the count in the result tells how far it got.
int clamp(size_t n) { return n > 1 << 30 ? 1 << 30 : static_cast<int>(n); }

std::pair<std::string, int> addressOf(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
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
    int len = sizeof a;
    // On failure the storage holds no address, so the result is an empty text and port 0.
    if (getName(sock(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return {"", 0};
    return addressOf(a);
}

}  // namespace

bool SetNonBlocking(SocketHandle s) {
    u_long on = 1;
    return ioctlsocket(sock(s), FIONBIO, &on) == 0;
}

IoResult ReceiveSome(SocketHandle s, char* buf, size_t size) { return outcome(recv(sock(s), buf, clamp(size), 0)); }

IoResult SendSome(SocketHandle s, const char* data, size_t size) {
    IoResult r = outcome(send(sock(s), data, clamp(size), 0));
    return r.status == IoStatus::Closed ? IoResult{IoStatus::WouldBlock} : r;
}

IoResult SendPieces(SocketHandle s, std::span<const std::string_view> pieces) {
    std::vector<WSABUF> parts;
    parts.reserve(pieces.size());
    for (std::string_view p : pieces)
        parts.push_back({static_cast<ULONG>(clamp(p.size())), const_cast<char*>(p.data())});
    DWORD sent = 0;
    // WSASend returns 0 for success rather than a count, so only its failure goes through outcome,
    // which then looks up the error code.
    if (WSASend(sock(s), parts.data(), static_cast<DWORD>(parts.size()), &sent, 0, nullptr, nullptr) != 0)
        return outcome(SOCKET_ERROR);
    // Nothing sent of something is a full buffer, as with send.
    return sent > 0 ? IoResult{IoStatus::Done, sent} : IoResult{IoStatus::WouldBlock};
}

bool WaitSocket(SocketHandle s, bool forWrite, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{sock(s), static_cast<SHORT>(forWrite ? POLLOUT : POLLRDNORM), 0};
    return WSAPoll(&p, 1, millis(timeout)) > 0;
}

bool WaitReady(std::span<SocketWait> sockets, std::chrono::milliseconds timeout) {
    std::vector<WSAPOLLFD> polls;
    polls.reserve(sockets.size());
    for (const SocketWait& w : sockets)
        polls.push_back({sock(w.socket), static_cast<SHORT>(w.forWrite ? POLLWRNORM : POLLRDNORM), 0});
    int n = WSAPoll(polls.data(), static_cast<ULONG>(polls.size()), millis(timeout));
    if (n == SOCKET_ERROR) return false;
    // Error and hang-up flags are reported unasked and count as ready too, so the next receive or
    // send brings the failure to light.
    for (size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = polls[i].revents != 0;
    return true;
}

// Listens on loopback, connects a second socket to that listener and accepts the connection, which
// leaves two joined ends. Both work in both directions, like a socketpair.
Result<std::pair<SocketHandle, SocketHandle>> WakePair() {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return Fail("socket: {}", WSAGetLastError());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    SOCKET one = INVALID_SOCKET, two = INVALID_SOCKET;
    // Port 0 in a lets the system choose a free port; getsockname then writes the chosen one back
    // into a, where connect finds it. The order bind, listen, getsockname is therefore fixed.
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        two = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // One thread can do both steps because the listen backlog completes the connection before
        // accept is called.
        if (two != INVALID_SOCKET && connect(two, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            one = accept(listener, nullptr, nullptr);
    }
    // The listener is needed for one connection only; closing it leaves the accepted socket open.
    closesocket(listener);
    if (one == INVALID_SOCKET) {
        if (two != INVALID_SOCKET) closesocket(two);
        return Fail("wake pair: {}", WSAGetLastError());
    }
    // Set only now, since connect and accept above rely on blocking until they finish.
    SetNonBlocking(static_cast<SocketHandle>(one));
    SetNonBlocking(static_cast<SocketHandle>(two));
    return std::pair<SocketHandle, SocketHandle>{static_cast<SocketHandle>(one), static_cast<SocketHandle>(two)};
}

std::pair<std::string, int> PeerAddress(SocketHandle s) { return nameOf(s, getpeername); }

std::pair<std::string, int> LocalAddress(SocketHandle s) { return nameOf(s, getsockname); }

// Ends only the sending direction: the peer reads the end of the stream, while this side can still
// receive. The handle stays open until CloseSocket.
void ShutdownSending(SocketHandle s) { shutdown(sock(s), SD_SEND); }

void CloseSocket(SocketHandle s) { closesocket(sock(s)); }

}  // namespace sonarik
