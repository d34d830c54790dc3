// The API token actions of the configuration page: a new token replaces any
// earlier one and is shown once, on the answer to the form, and never again
// (the store keeps only its hash); removing it opens /api/ and /metrics to
// the pages' own access rules again.
#include "web/api_token.h"
#include "web/assets.h"
#include "web/forms.h"
#include "web/server.h"

namespace sonarik::web {

void Server::postAPIToken(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    auto made = MakeAPIToken();
    bool replaced = false;
    const bool saved = made && st_.UpdateSettings([&](Settings& s) {
        replaced = !s.APITokenHash.empty();
        s.APITokenHash = made->stored;
        return Ok();
    });
    if (!saved) {
        w.Redirect(303, "/config?save=err");
        return;
    }
    // The one page that holds the token: no cache may keep it.
    w.SetHeader("Cache-Control", "no-store");
    render(w, EmbeddedFile("templates/api_token.html"),
           Map{{"Nav", "config"}, {"Token", made->token}, {"Replaced", replaced}, {"Host", r.Header("Host")}});
}

void Server::postAPITokenRemove(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    auto saved = st_.UpdateSettings([](Settings& s) {
        s.APITokenHash.clear();
        return Ok();
    });
    w.Redirect(303, saved ? "/config?saved=token-removed#apitoken" : "/config?save=err");
}

}  // namespace sonarik::web
