// Page rendering: the layout head (document head with the embedded style
// sheet, header with logo, version and navigation) followed by a page body,
// parsed afresh on every call and filled from the page data. Also the logo
// and the version text.
#include <mutex>

#include "web/assets.h"
#include "web/funcs.h"
#include "web/safety_headers.h"
#include "web/server.h"

namespace sonarik::web {

namespace {

std::mutex versionMu;
std::string versionText = "dev";

const std::string& layoutHead() {
    static const std::string head = [] {
        std::string text(EmbeddedFile("templates/layout.html"));
        const std::string_view marker = "/*STYLE*/";
        if (size_t at = text.find(marker); at != std::string::npos)
            text.replace(at, marker.size(), std::string(EmbeddedFile("style.css")));
        return text;
    }();
    return head;
}

}  // namespace

void SetVersion(std::string_view version) {
    std::lock_guard lock(versionMu);
    versionText = std::string(version);
}

std::string Version() {
    std::lock_guard lock(versionMu);
    return versionText;
}

void Server::render(Response& w, std::string_view body, Map data) const {
    if (!data.count("Ver")) data["Ver"] = Version();
    std::string text = layoutHead();
    text.append(body);
    auto page = Template::Parse("page", text, &PageFuncs());
    if (!page) {
        w.Error(500, page.error().message());
        return;
    }
    w.SetHeader("Content-Type", "text/html; charset=utf-8");
    w.SetHeader("Content-Security-Policy", PagePolicy(text));
    if (auto filled = page->Execute(w.body, Value(std::move(data))); !filled) {
        // What was written stays; the error follows it.
        w.status = 500;
        w.body += filled.error().message();
        w.body += '\n';
    }
}

void Server::serveLogo(Response& w, const Request&) const {
    w.SetHeader("Content-Type", "image/png");
    w.SetHeader("Cache-Control", "max-age=86400");
    w.body.assign(EmbeddedFile("logo.png"));
}

void serveFlag(Response& w, std::string_view png) {
    w.SetHeader("Content-Type", "image/png");
    // A flag never changes within a build: browsers keep it for a year.
    w.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
    w.body.assign(png);
}

}  // namespace sonarik::web
