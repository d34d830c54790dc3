// XDG autostart ($XDG_CONFIG_HOME or ~/.config, then autostart/sonarik.desktop)
// and the systemd user unit sonarik.service through systemctl --user.
#include <cstdlib>
#include <unistd.h>

#include "base/files.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/run_at_login.h"
#include "platform/run_at_login_args.h"

namespace sonarik {

namespace {

Result<std::string> autostartDir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return JoinPath(xdg, "autostart");
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Fail("no home directory (HOME is not set)");
    return JoinPath(JoinPath(home, ".config"), "autostart");
}

Result<std::string> entryPath() { return JoinPath(TRY(autostartDir()), "sonarik.desktop"); }

}  // namespace

bool ServiceInstalled() {
    if (auto p = entryPath(); p && FileExists(*p)) return true;
    return static_cast<bool>(RunTool({"systemctl", "--user", "--quiet", "is-enabled", "sonarik.service"}));
}

Status InstallService(const std::vector<std::string>& args) {
    std::string exe = ExecutablePath();
    if (exe.empty()) return Fail("cannot find the path of the running executable");
    std::string dir = TRY(autostartDir());
    TRY(MakeDirs(dir));
    return WriteFileAtomic(JoinPath(dir, "sonarik.desktop"), AutostartEntry(exe, args));
}

Status UninstallService() {
    Status entry = Ok();
    if (auto p = entryPath(); !p) {
        entry = std::unexpected(p.error());
    } else if (::unlink(p->c_str()) != 0) {
        entry = Fail("remove {}: no such start-up entry", *p);
    }
    // systemctl disables a unit that does not exist without complaint: only an
    // enabled unit counts as removed.
    Status unit = RunTool({"systemctl", "--user", "--quiet", "is-enabled", "sonarik.service"});
    if (unit) unit = RunTool({"systemctl", "--user", "disable", "sonarik.service"});
    if (entry || unit) return Ok();
    return entry;
}

}  // namespace sonarik
