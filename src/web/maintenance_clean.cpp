// The clean page: erasing every recorded listener and sample after the user
// typed DELETE; the station, streams and settings stay.
#include "web/assets.h"
#include "web/forms.h"
#include "web/server.h"

namespace sonarik::web {

void Server::handleClean(Response& w, Request& r) {
    render(w, EmbeddedFile("templates/clean.html"),
           Map{{"Nav", "config"}, {"Done", r.Query("done") == "1"}, {"Wrong", r.Query("wrong") == "1"}});
}

void Server::postClean(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    // Exactly DELETE: not trimmed, case counts.
    if (form->Value("confirm") != "DELETE") {
        w.Redirect(303, "/config/clean?wrong=1");
        return;
    }
    (void)st_.CleanData();
    w.Redirect(303, "/config/clean?done=1");
}

}  // namespace sonarik::web
