// What the program needs of its operating system as a process: where its
// executable lies, a message to the user, a background thread's priority,
// and the interrupt and terminate requests that stop it. One header, a POSIX
// and a Windows implementation.
#pragma once

#include <cstddef>
#include <string>

namespace sonarik {

// Absolute path of the running executable, or empty when it cannot be found.
std::string ExecutablePath();

// Tells the user an outcome: a message box on Windows, title and text on
// standard output elsewhere. Returns once the user has seen it.
void Notify(const std::string& title, const std::string& text);

// Lowers the calling thread's scheduling priority, for background work that
// must leave the processor to polls and pages. Best effort.
void LowerThreadPriority();

// Lets the process hold at least files open files and sockets at once, as far
// as the system's hard limit allows (the soft limit is often 1,024). Best
// effort; Windows has no such limit on sockets.
void AllowOpenFiles(size_t files);

// Routes interrupt and terminate requests to WaitForStopRequest. Call before
// any thread starts, so that no other thread receives them.
void CatchStopRequests();
// Blocks until an interrupt or terminate request arrives.
void WaitForStopRequest();

}  // namespace sonarik
