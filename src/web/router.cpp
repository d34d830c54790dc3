// Routing, clean paths and the origin checks of state-changing actions.
#include "web/router.h"

#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "web/text.h"

namespace sonarik::web {

void Router::Page(std::string path, Handler h) { routes_[std::move(path)] = Route{std::move(h), false}; }

void Router::Action(std::string path, Handler h) { routes_[std::move(path)] = Route{std::move(h), true}; }

void Router::Fallback(Handler h) { fallback_ = std::move(h); }

namespace {

// The path as it may stand in a Location header.
std::string encodePath(std::string_view p) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : p) {
        if (std::isalnum(c) || std::string_view("-._~/:@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

void Router::Dispatch(Response& w, Request& r) const {
    if (std::string clean = CleanPath(r.path); clean != r.path) {
        std::string location = encodePath(clean);
        if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
        w.Redirect(301, std::move(location));
        return;
    }
    auto it = routes_.find(r.path);
    if (it == routes_.end()) {
        if (fallback_) fallback_(w, r);
        else w.Error(404, "404 page not found");
        return;
    }
    const Route& route = it->second;
    if (route.action) {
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

std::string CleanPath(std::string_view p) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t slash = p.find('/', i);
        std::string_view seg = p.substr(i, slash == std::string_view::npos ? p.npos : slash - i);
        i = slash == std::string_view::npos ? p.size() : slash + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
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

std::string_view stripPort(std::string_view host) {
    if (host.starts_with('[')) {
        size_t close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(1, close - 1);
    }
    size_t colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos)
        return host.substr(0, colon);
    return host;  // no port, or a bare IPv6 address
}

std::optional<std::array<int, 4>> parseIPv4(std::string_view s) {
    std::array<int, 4> out{};
    for (int k = 0; k < 4; ++k) {
        size_t end = k < 3 ? s.find('.') : s.size();
        if (end == std::string_view::npos || end == 0 || end > 3) return std::nullopt;
        int v = 0;
        for (char c : s.substr(0, end)) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return std::nullopt;
        out[static_cast<size_t>(k)] = v;
        s = k < 3 ? s.substr(end + 1) : std::string_view();
    }
    return out;
}

// The eight groups of an IPv6 address ("::" and a dotted IPv4 tail allowed).
std::optional<std::array<uint32_t, 8>> parseIPv6(std::string_view s) {
    std::vector<uint32_t> head, tail;
    bool gap = false;
    if (size_t dc = s.find("::"); dc != std::string_view::npos) {
        gap = true;
        if (s.find("::", dc + 1) != std::string_view::npos) return std::nullopt;
    }
    auto parseGroups = [](std::string_view part, std::vector<uint32_t>& out) {
        while (!part.empty()) {
            size_t colon = part.find(':');
            std::string_view g = part.substr(0, colon);
            if (g.find('.') != std::string_view::npos && colon == std::string_view::npos) {
                auto v4 = parseIPv4(g);
                if (!v4) return false;
                out.push_back(static_cast<uint32_t>((*v4)[0] << 8 | (*v4)[1]));
                out.push_back(static_cast<uint32_t>((*v4)[2] << 8 | (*v4)[3]));
                return true;
            }
            if (g.empty() || g.size() > 4) return false;
            uint32_t v = 0;
            for (char c : g) {
                int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')                   ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F')                   ? c - 'A' + 10
                                                                   : -1;
                if (d < 0) return false;
                v = v * 16 + static_cast<uint32_t>(d);
            }
            out.push_back(v);
            part = colon == std::string_view::npos ? std::string_view() : part.substr(colon + 1);
            if (colon != std::string_view::npos && part.empty()) return false;
        }
        return true;
    };
    if (gap) {
        size_t dc = s.find("::");
        if (!parseGroups(s.substr(0, dc), head) || !parseGroups(s.substr(dc + 2), tail)) return std::nullopt;
        if (head.size() + tail.size() > 7) return std::nullopt;
    } else if (!parseGroups(s, head) || head.size() != 8) {
        return std::nullopt;
    }
    std::array<uint32_t, 8> out{};
    for (size_t k = 0; k < head.size(); ++k) out[k] = head[k];
    for (size_t k = 0; k < tail.size(); ++k) out[8 - tail.size() + k] = tail[k];
    return out;
}

}  // namespace

bool LoopbackHost(std::string_view header) {
    std::string host = LowerASCII(stripPort(TrimSpace(header)));
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (auto v4 = parseIPv4(host)) return (*v4)[0] == 127;
    if (auto v6 = parseIPv6(host)) {
        const auto& g = *v6;
        bool zeroHead = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
        if (zeroHead && g[5] == 0 && g[6] == 0 && g[7] == 1) return true;  // ::1
        if (zeroHead && g[5] == 0xffff && (g[6] >> 8) == 127) return true;  // ::ffff:127.x.y.z
    }
    return false;
}

namespace {

// True when the URL (an Origin or a Referer) names the host the request was sent to.
bool namesHost(std::string_view url, std::string_view hostHeader) {
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;  // "null" and the like name no host
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string host = LowerASCII(rest);
    const std::string schemeName = LowerASCII(url.substr(0, scheme));
    if (schemeName == "http" && host.ends_with(":80")) host.resize(host.size() - 3);
    if (schemeName == "https" && host.ends_with(":443")) host.resize(host.size() - 4);
    return host == LowerASCII(TrimSpace(hostHeader));
}

}  // namespace

bool SameOrigin(const Request& r) {
    if (LowerASCII(TrimSpace(r.Header("Sec-Fetch-Site"))) == "cross-site") return false;
    const std::string host = r.Header("Host");
    if (std::string origin(TrimSpace(r.Header("Origin"))); !origin.empty()) return namesHost(origin, host);
    // Older browsers and some privacy settings send no Origin; the Referer then
    // tells where the form was. Without either, nothing says it came from elsewhere.
    std::string referer(TrimSpace(r.Header("Referer")));
    return referer.empty() || namesHost(referer, host);
}

}  // namespace sonarik::web
