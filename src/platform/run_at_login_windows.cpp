// reg and schtasks as child processes, for the current user's Run key.
#include "base/files.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/run_at_login.h"
#include "platform/run_at_login_args.h"

namespace sonarik {

// Manages the login entry by running reg and schtasks: installing writes only the Run value, while
// the query and the removal also cover a scheduled task.
bool ServiceInstalled() {
    if (RunTool(RegQueryArgs())) return true;
    return static_cast<bool>(RunTool(SchtasksQueryArgs()));
}

Status InstallService(const std::vector<std::string>& args) {
    std::string exe = ExecutablePath();
    if (exe.empty()) return Fail("cannot find the path of the running executable");
    return RunTool(RegAddArgs(exe, args));
}

Status UninstallService() {
    Status reg = RunTool(RegDeleteArgs());
    Status task = RunTool(SchtasksDeleteArgs());
    // Both deletions have already run; one success is enough, and otherwise the registry error is
    // reported.
    if (reg || task) return Ok();
    return reg;
}

}  // namespace sonarik
