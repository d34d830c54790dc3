// Start at login from the configuration page: the two actions that add and
// remove the start-up entry through the platform layer (XDG autostart here,
// the Run key on Windows), with their outcome in the query value svc.
#include "base/log.h"
#include "platform/run_at_login.h"
#include "web/server.h"

namespace sonarik::web {

void Server::postServiceInstall(Response& w, Request&) {
    if (auto installed = InstallService(startArgs_); !installed) {
        Logf("install startup task failed: {}", installed.error().message());
        w.Redirect(303, "/config?svc=svcerr");
        return;
    }
    Logf("startup task installed");
    w.Redirect(303, "/config?svc=svcok");
}

void Server::postServiceUninstall(Response& w, Request&) {
    w.Redirect(303, UninstallService() ? "/config?svc=svcdel" : "/config?svc=svcerr");
}

}  // namespace sonarik::web
