// The router: exact paths, a fallback for every other path, clean-path
// redirects before any handler runs, and the guard of state-changing actions
// (POST only, and never from another site).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "web/http.h"

namespace sonarik::web {

class Router {
public:
    using Handler = std::function<void(Response&, Request&)>;

    // A page or download: runs for any method.
    void Page(std::string path, Handler h);
    // An action that changes state: POST only (405 otherwise), refused (403)
    // when the browser says the request comes from another site.
    void Action(std::string path, Handler h);
    // Receives every path below prefix that no route names (a family of
    // routes with its own not-found answer).
    void Under(std::string prefix, Handler h);
    // Receives every other path that no route names.
    void Fallback(Handler h);

    // A path not in clean form gets a 301 to its clean form; else the route runs.
    void Dispatch(Response& w, Request& r) const;
    // True when a route names path exactly (the fallback's paths are not).
    bool Has(const std::string& path) const { return routes_.count(path) != 0; }

private:
    struct Route {
        Handler handler;
        bool action = false;
    };
    std::unordered_map<std::string, Route> routes_;
    std::vector<std::pair<std::string, Handler>> under_;
    Handler fallback_;
};

// The path with doubled slashes and "." and ".." segments resolved, rooted
// at "/", keeping a trailing slash.
std::string CleanPath(std::string_view path);
// False when Sec-Fetch-Site says cross-site, or Origin (when absent, Referer)
// names another host than Host.
bool SameOrigin(const Request& r);
// The host of a Host header without its port (and an IPv6 address without its brackets).
std::string_view HostWithoutPort(std::string_view hostHeader);
// True for localhost names and loopback addresses, with or without a port.
bool LoopbackHost(std::string_view hostHeader);

}  // namespace sonarik::web
