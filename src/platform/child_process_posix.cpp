// POSIX: posix_spawnp with standard output and error on one pipe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_process.h"

// Runs a command to completion and returns its combined output with an exit status. The child
// writes into a pipe whose write end the parent closes after spawning, so that reading can reach
// end of file. The child is reaped only after the pipe is drained, because waiting first could
// deadlock once a full pipe blocks it.
extern char** environ;

namespace sonarik {

Result<ChildResult> RunChild(const std::vector<std::string>& args) {
    if (args.empty()) return Fail("no command");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: {}", std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec, but the copies dup2 makes are not, so they survive into
    // the new program.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        return Fail("exec: \"{}\": {}", args[0], std::strerror(err));
    }
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.output.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
    // gives 137.
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace sonarik
