// Running a command-line tool as a child process and waiting for it: the
// run-at-login back-ends use the system's own tools (reg and schtasks on
// Windows, systemctl elsewhere).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace sonarik {

struct ChildResult {
    int exitStatus = -1;
    std::string output;  // standard output and standard error together
};

// Starts args[0] (looked up in PATH) with the remaining arguments, one per
// item, and waits for it. An error only when it could not be started.
Result<ChildResult> RunChild(const std::vector<std::string>& args);

// Runs a tool for its effect: fails when it cannot be started or ends with a
// non-zero status, then as "exit status N: <its output, trimmed>".
inline Status RunTool(const std::vector<std::string>& args) {
    auto r = RunChild(args);
    if (!r) return std::unexpected(r.error());
    if (r->exitStatus == 0) return Ok();
    std::string out = r->output;
    out.erase(0, out.find_first_not_of(" \t\r\n"));
    out.erase(out.find_last_not_of(" \t\r\n") + 1);
    return Fail("exit status {}: {}", r->exitStatus, out);
}

}  // namespace sonarik
