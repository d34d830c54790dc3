// Routing, clean paths and the origin checks of state-changing actions.
#include "web/router.h"

#include <vector>

#include "base/ip_address.h"
#include "base/percent.h"
#include "base/text.h"

namespace sonarik::web {

// Registering a path a second time replaces its earlier handler, whether page or action.
void Router::Page(std::string path, Handler h) { routes_[std::move(path)] = Route{std::move(h), false}; }

void Router::Action(std::string path, Handler h) { routes_[std::move(path)] = Route{std::move(h), true}; }

// Prefixes are tried in the order they were added and the first match wins, so a narrower one must
// be registered before a wider one.
void Router::Under(std::string prefix, Handler h) { under_.emplace_back(std::move(prefix), std::move(h)); }

void Router::Fallback(Handler h) { fallback_ = std::move(h); }

namespace {

// What a path may hold unescaped besides the unreserved characters (RFC 3986 pchar and "/").
constexpr std::string_view kPathKeep = "/:@!$&'()*+,;=";

}  // namespace

void Router::Dispatch(Response& w, Request& r) const {
    // Comes before any lookup, so handlers and the action checks only see clean paths:
    // "/a//b/../c" is sent on to "/a/c".
    if (std::string clean = CleanPath(r.path); clean != r.path) {
        // The path is encoded for the Location header, but the query is still in its raw form and
        // is appended as it came; encoding it would escape its percent signs again.
        std::string location = PercentEncode(clean, kPathKeep);
        if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
        w.Redirect(301, std::move(location));
        return;
    }
    // The match is exact. CleanPath keeps a trailing slash, so "/config/" is not redirected to
    // "/config" and does not find its route.
    auto it = routes_.find(r.path);
    if (it == routes_.end()) {
        for (const auto& [prefix, handler] : under_) {
            if (!r.path.starts_with(prefix)) continue;
            handler(w, r);
            return;
        }
        if (fallback_) fallback_(w, r);
        else w.Error(404, "404 page not found");
        return;
    }
    const Route& route = it->second;
    if (route.action) {
        // The method is checked before the origin, so a GET from another site gets 405, not 403.
        if (r.method != "POST") {
            w.SetHeader("Allow", "POST");
            w.Error(405, "method not allowed");
            return;
        }
        if (!SameOrigin(r)) {
            w.Error(403, "forbidden");
            return;
        }
    }
    route.handler(w, r);
}

// Keeps the segments as a stack of views into p and joins them at the end: "/a/./b//../c/" becomes
// "/a/c/", and an empty path becomes "/".
std::string CleanPath(std::string_view p) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t slash = p.find('/', i);
        std::string_view seg = p.substr(i, slash == std::string_view::npos ? p.npos : slash - i);
        i = slash == std::string_view::npos ? p.size() : slash + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // At the root there is nothing to drop, so "/../x" becomes "/x".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(seg);
    }
    std::string out = "/";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out.append(parts[k]);
    }
    if (out != "/" && !p.empty() && p.back() == '/') out += '/';
    return out;
}

namespace {

constexpr IPv6Bytes kLoopbackIPv6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // ::1

}  // namespace

// Returns a view into its argument, which must outlive the result. "[::1]:8080" gives "::1"; a
// bracket that is never closed returns the text whole. A single colon marks a port, more than one
// a bare IPv6 address.
std::string_view HostWithoutPort(std::string_view host) {
    if (host.starts_with('[')) {
        size_t close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(1, close - 1);
    }
    size_t colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos)
        return host.substr(0, colon);
    return host;  // no port, or a bare IPv6 address
}

bool LoopbackHost(std::string_view header) {
    std::string host = LowerASCII(HostWithoutPort(TrimSpace(header)));
    // A fully qualified name may end in a dot, so "localhost." counts as "localhost".
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (auto v4 = ParseIPv4OrMapped(host)) return (*v4 >> 24) == 127;
    if (auto v6 = ParseIPv6(host)) return *v6 == kLoopbackIPv6;
    return false;
}

namespace {

// True when the URL (an Origin or a Referer) names the host the request was sent to.
bool namesHost(std::string_view url, std::string_view hostHeader) {
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;  // "null" and the like name no host
    std::string_view rest = url.substr(scheme + 3);
    // Cuts path, query and fragment; without any of them the whole rest is the host.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string host = LowerASCII(rest);
    const std::string schemeName = LowerASCII(url.substr(0, scheme));
    if (schemeName == "http" && host.ends_with(":80")) host.resize(host.size() - 3);
    if (schemeName == "https" && host.ends_with(":443")) host.resize(host.size() - 4);
    return host == LowerASCII(TrimSpace(hostHeader));
}

}  // namespace

bool SameOrigin(const Request& r) {
    // Only "cross-site" decides here; any other value, or none, leaves the answer to Origin and
    // Referer.
    if (LowerASCII(TrimSpace(r.Header("Sec-Fetch-Site"))) == "cross-site") return false;
    const std::string host = r.Header("Host");
    // An Origin that is present settles the matter, so "null" is refused without a look at the
    // Referer.
    if (std::string origin(TrimSpace(r.Header("Origin"))); !origin.empty()) return namesHost(origin, host);
    // Older browsers and some privacy settings send no Origin; the Referer then
    // tells where the form was. Without either, nothing says it came from elsewhere.
    std::string referer(TrimSpace(r.Header("Referer")));
    return referer.empty() || namesHost(referer, host);
}

}  // namespace sonarik::web
