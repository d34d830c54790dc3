// The privacy settings of the configuration page: how listener addresses are
// kept, and applied retention (turning it on first asks, with the number of
// days it deletes at once).
#include "web/forms.h"
#include "web/server.h"

namespace sonarik::web {

void Server::postAddresses(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    // The store takes only the modes it knows; anything else keeps addresses whole.
    auto saved = st_.UpdateSettings([&](Settings& s) {
        s.ListenerAddresses = form->Value("listener_addresses");
        return Ok();
    });
    w.Redirect(303, saved ? "/config?saved=addresses#privacy" : "/config?save=err");
}

void Server::postRetention(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    const bool on = Checked(*form, "delete_old_history");
    // Turning it on deletes history at once: only after the page has said how much.
    if (on && !st_.GetSettings().DeleteOldHistory && form->Value("confirm") != "yes") {
        w.Redirect(303, "/config?retention=confirm#data");
        return;
    }
    auto saved = st_.UpdateSettings([&](Settings& s) {
        s.DeleteOldHistory = on;
        return Ok();
    });
    if (saved && on) (void)st_.ApplyRetention();
    w.Redirect(303, saved ? "/config?saved=retention#data" : "/config?save=err");
}

}  // namespace sonarik::web
