// POSIX: /proc/self/exe, standard output, a thread's nice value, and
// SIGINT/SIGTERM taken with sigwait.
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/process.h"

namespace sonarik {

std::string ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

void Notify(const std::string& title, const std::string& text) {
    std::printf("%s\n%s\n", title.c_str(), text.c_str());
    std::fflush(stdout);
}

void AllowOpenFiles(size_t files) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= files) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? files : std::min<rlim_t>(files, limit.rlim_max);
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

void LowerThreadPriority() {
    // On Linux every thread has its own nice value; raising it needs no privilege.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

namespace {
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void CatchStopRequests() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that goes away mid-answer must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
}

void WaitForStopRequest() {
    sigset_t set = stopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
}

}  // namespace sonarik
