// Both helpers parse with libcurl's own URL parser, so an address is judged
// exactly as the request that later uses it will read it.
#include "net/url.h"

#include <memory>
#include <optional>

#include <curl/curl.h>

namespace sonarik::net {

namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// One part of a parsed address; nullopt when it is absent.
std::optional<std::string> part(const Url& u, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

Result<Url> parse(std::string_view url) {
    Url u(curl_url());
    if (!u) return Fail("cannot parse URL");
    // Without a scheme of its own, curl would not guess one: "example.com/x" is refused.
    const std::string text(url);
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return Fail("{}", curl_url_strerror(rc));
    return u;
}

}  // namespace

Status CheckWebURL(std::string_view url) {
    const Url u = TRY(parse(url));
    const std::string scheme = part(u, CURLUPART_SCHEME).value_or("");
    if (scheme != "http" && scheme != "https") return Fail("not an http or https URL");
    if (part(u, CURLUPART_HOST).value_or("").empty()) return Fail("no host in URL");
    return Ok();
}

std::string LoggableURL(std::string_view url) {
    auto u = parse(url);
    if (!u) return "(invalid URL)";
    std::string out = part(*u, CURLUPART_SCHEME).value_or("") + "://" + part(*u, CURLUPART_HOST).value_or("");
    if (auto port = part(*u, CURLUPART_PORT)) out += ":" + *port;
    return out;
}

}  // namespace sonarik::net
