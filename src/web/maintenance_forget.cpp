// The forget page: one listener address taken out of the recorded history
// (or kept only in the form the address setting stores). The address never
// travels back in the redirect: only the counts of what changed do.
#include <fmt/format.h>

#include "base/text.h"
#include "web/assets.h"
#include "web/forms.h"
#include "web/server.h"

namespace sonarik::web {

void Server::handleForget(Response& w, Request& r) {
    const std::string mode = st_.GetSettings().ListenerAddresses;
    render(w, EmbeddedFile("templates/forget.html"),
           Map{{"Nav", "config"},
               {"Mode", mode},
               {"CanReduce", mode != kAddressesFull},
               {"Done", !r.Query("sessions").empty()},
               {"Sessions", WholeOrZero(r.Query("sessions"))},
               {"Files", WholeOrZero(r.Query("files"))},
               {"Msg", r.Query("msg")}});
}

void Server::postForget(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    const std::string address(TrimSpace(form->Value("address")));
    if (address.empty()) {
        w.Redirect(303, "/config/forget?msg=" + urlMsg("Enter the address to forget."));
        return;
    }
    auto done = st_.ForgetAddress(address, form->Value("how") == "reduce");
    if (!done) {
        w.Redirect(303, "/config/forget?msg=" + urlMsg("Not forgotten: " + done.error().message()));
        return;
    }
    w.Redirect(303, fmt::format("/config/forget?sessions={}&files={}", done->sessions, done->files));
}

}  // namespace sonarik::web
