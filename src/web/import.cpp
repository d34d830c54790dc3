// The import page ("/config/import"): the progress of the running import, the
// outcome of the last one, and the form that starts an import of an older
// installation's SQLite history into the stream kept for imported history.
#include "importer/manager.h"
#include "web/assets.h"
#include "web/forms.h"
#include "web/server.h"
#include "base/text.h"

namespace sonarik::web {

namespace {

constexpr const char* kImportedStreamName = "Imported history";

Map statusView(const importer::ImportStatus& s) {
    return Map{{"Running", s.Running}, {"Done", s.Done},         {"Err", s.Err},
               {"Phase", s.Phase},     {"File", s.File},         {"Table", s.Table},
               {"Sessions", s.Sessions}, {"Samples", s.Samples}, {"Skipped", s.Skipped},
               {"Target", s.Target},   {"StartedAt", s.StartedAt}, {"FinishedAt", s.FinishedAt}};
}

}  // namespace

std::pair<std::string, std::string> Server::importedHistoryStream() {
    for (const Stream& s : st_.Streams())
        if (s.Name == kImportedStreamName) return {s.ID, s.Name};
    Stream s;
    s.StationID = st_.PrimaryStation().ID;
    s.Name = kImportedStreamName;
    s.Type = kIcecast;
    s.Host = "imported";
    s.Port = 8000;
    // Disabled, so the poll loop never polls it. A failed save still leaves the
    // stream in the store's memory, where the import can use it.
    auto [saved, _] = st_.SaveStream(std::move(s));
    return {saved.ID, saved.Name};
}

void Server::handleImport(Response& w, Request& r) {
    const importer::ImportStatus status = imp_->GetStatus();
    Map data{{"Nav", "config"}, {"Status", statusView(status)}, {"Running", status.Running}, {"Msg", r.Query("msg")}};
    if (status.Running) {
        data["Refresh"] = true;
        data["RefreshSec"] = 3;
    }
    render(w, EmbeddedFile("templates/import.html"), std::move(data));
}

void Server::postImportStart(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    std::lock_guard lock(importStartMu_);
    if (imp_->Running()) {
        w.Redirect(303, "/config/import");
        return;
    }
    auto files = importer::DiscoverDBs(TrimSpace(form->Value("path")));
    if (!files) {
        w.Redirect(303, "/config/import?msg=" + urlMsg("No database found: " + files.error().message()));
        return;
    }
    auto [id, name] = importedHistoryStream();
    if (auto started = imp_->Start(std::move(*files), id, name); !started) {
        w.Redirect(303, "/config/import?msg=" + urlMsg(started.error().message()));
        return;
    }
    w.Redirect(303, "/config/import");
}

}  // namespace sonarik::web
