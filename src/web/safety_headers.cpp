// Safety headers and the pages' content policy. The handlers are found in the
// template text on each render, so a template that gains or changes one keeps
// working without a list to maintain here.
#include "web/safety_headers.h"

#include <cctype>
#include <set>

#include <sodium.h>

#include "base/base64.h"

namespace sonarik::web {

namespace {

// Inline handlers that the program's own HTML carries outside the templates:
// the flag image removes itself when it cannot load.
constexpr std::string_view kBuiltHandlers[] = {"this.remove()"};

// The attribute value as the browser sees it (the few references a template may use).
std::string decodeAttribute(std::string_view v) {
    static constexpr std::pair<std::string_view, char> kRefs[] = {
        {"&amp;", '&'}, {"&quot;", '"'}, {"&#34;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        bool replaced = false;
        for (const auto& [ref, c] : kRefs) {
            if (v.substr(i).starts_with(ref)) {
                out += c;
                i += ref.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += v[i];
    }
    return out;
}

// The values of on...="..." attributes in the text; those holding template
// actions are left out (their value is only known once filled).
std::set<std::string> inlineHandlers(std::string_view text) {
    std::set<std::string> out;
    for (size_t at = 0; (at = text.find("on", at)) != std::string_view::npos; at += 2) {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(text[at - 1]))) continue;
        size_t end = at + 2;
        while (end < text.size() && std::islower(static_cast<unsigned char>(text[end]))) ++end;
        if (end == at + 2 || text.substr(end, 2) != "=\"") continue;
        size_t close = text.find('"', end + 2);
        if (close == std::string_view::npos) break;
        std::string_view value = text.substr(end + 2, close - end - 2);
        if (value.find("{{") == std::string_view::npos) out.insert(decodeAttribute(value));
    }
    return out;
}

std::string sha256Source(std::string_view script) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    return "'sha256-" + EncodeBase64({reinterpret_cast<const char*>(digest), sizeof digest}) + "'";
}

}  // namespace

void SetSafetyHeaders(Response& w) {
    w.SetHeader("X-Frame-Options", "DENY");
    w.SetHeader("X-Content-Type-Options", "nosniff");
    w.SetHeader("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
}

std::string PagePolicy(std::string_view templateText) {
    static const bool sodiumReady = sodium_init() >= 0;
    std::set<std::string> handlers = inlineHandlers(templateText);
    handlers.insert(std::begin(kBuiltHandlers), std::end(kBuiltHandlers));
    std::string script = "'none'";
    if (sodiumReady) {
        script = "'unsafe-hashes'";
        for (const std::string& h : handlers) script.append(" ").append(sha256Source(h));
    }
    // The style sheet is embedded in the page and elements carry style attributes.
    return "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; script-src " + script +
           "; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

}  // namespace sonarik::web
