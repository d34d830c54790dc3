// The backup page: the archive of the installation downloaded as it is made,
// and a restore from an archive on this machine.
#include <fmt/format.h>

#include "base/log.h"
#include "web/assets.h"
#include "web/forms.h"
#include "web/server.h"
#include "base/text.h"

namespace sonarik::web {

namespace {

// What the restore brought back, as the page lists it; "" when nothing.
std::string restoredParts(const RestoreResult& res, bool withData) {
    std::string list;
    if (res.Config) list = "settings & streams";
    if (withData) {
        if (!list.empty()) list += " and ";
        list += fmt::format("{} data file(s)", res.DataFiles);
    }
    return list;
}

}  // namespace

void Server::handleBackup(Response& w, Request& r) {
    render(w, EmbeddedFile("templates/backup.html"),
           Map{{"Nav", "config"}, {"Msg", r.Query("msg")}, {"OK", r.Query("ok") == "1"}});
}

void Server::exportBackup(Response& w, Request& r) {
    const bool withConfig = r.Query("config") == "on";
    const bool withData = r.Query("data") == "on";
    if (!withConfig && !withData) {
        w.Redirect(303, "/config/backup?msg=" + urlMsg("Choose what to include in the backup."));
        return;
    }
    const CivilTime c = clock_().InLocal().Civil();
    const std::string name = fmt::format("sonarik-backup-{:04}{:02}{:02}-{:02}{:02}{:02}.zip", c.year, c.month, c.day,
                                         c.hour, c.minute, c.second);
    w.SetHeader("Content-Type", "application/zip");
    w.SetHeader("Content-Disposition", "attachment; filename=" + name);
    // Made while it is sent: the history may be far larger than memory should hold.
    w.stream = [&st = st_, withConfig, withData](const std::function<bool(std::string_view)>& write) {
        auto made = st.ExportBackup(write, withConfig, withData);
        if (!made) Logf("backup export failed: {}", made.error().message());
    };
}

void Server::postRestore(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    const std::string path(TrimSpace(form->Value("path")));
    const bool withConfig = Checked(*form, "config");
    const bool withData = Checked(*form, "data");
    const bool replace = Checked(*form, "replace");
    if (path.empty() || (!withConfig && !withData)) {
        w.Redirect(303, "/config/backup?msg=" + urlMsg("Enter the backup file path and choose what to restore."));
        return;
    }
    auto restored = st_.RestoreBackup(path, withConfig, withData, replace);
    if (!restored) {
        w.Redirect(303, "/config/backup?msg=" + urlMsg("Restore failed: " + restored.error().message()));
        return;
    }
    indexer_->Wake();  // restored days get their index, replaced ones lose theirs
    const std::string parts = restoredParts(*restored, withData);
    if (parts.empty()) {
        // Only settings were asked for and the archive has none.
        w.Redirect(303, "/config/backup?msg=" + urlMsg("Nothing restored: the backup holds no settings & streams."));
        return;
    }
    w.Redirect(303, "/config/backup?ok=1&msg=" +
                        urlMsg("Restored " + parts + ". Restart the app so the settings and port take effect."));
}

}  // namespace sonarik::web
