// The socket calls of the HTTP front's own connection handling: non-blocking
// reads and writes, waiting on one socket or many, a pair of sockets that
// wakes a waiting thread, and the peer's address. One header, a POSIX and a
// Windows implementation; the sockets themselves come from the HTTP library.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace sonarik {

// A socket as the operating system names it (an int on POSIX, a SOCKET on Windows).
using SocketHandle = std::intptr_t;

enum class IoStatus { Done, WouldBlock, Closed, Failed };
struct IoResult {
    IoStatus status;
    size_t bytes = 0;  // with Done
};

bool SetNonBlocking(SocketHandle s);
IoResult ReceiveSome(SocketHandle s, char* buf, size_t size);
IoResult SendSome(SocketHandle s, const char* data, size_t size);
// As SendSome, with the pieces sent in order in one call (as many of their
// bytes as the socket takes now).
IoResult SendPieces(SocketHandle s, std::span<const std::string_view> pieces);

// Waits until s can be read (or written) or the timeout passes; true when it can.
bool WaitSocket(SocketHandle s, bool forWrite, std::chrono::milliseconds timeout);

struct SocketWait {
    SocketHandle socket;
    bool forWrite = false;  // wait until it can be written rather than read
    bool ready = false;  // set by WaitReady; a closed or failed socket counts as ready
};
// Waits until at least one socket is ready or the timeout passes; false
// when the wait itself failed.
bool WaitReady(std::span<SocketWait> sockets, std::chrono::milliseconds timeout);

// Two connected sockets: a byte sent into the second makes the first readable.
Result<std::pair<SocketHandle, SocketHandle>> WakePair();

// The address and port of the other end, and of this end.
std::pair<std::string, int> PeerAddress(SocketHandle s);
std::pair<std::string, int> LocalAddress(SocketHandle s);

// Ends sending (the peer reads the end of the stream); the socket stays open for reading.
void ShutdownSending(SocketHandle s);
void CloseSocket(SocketHandle s);

}  // namespace sonarik
