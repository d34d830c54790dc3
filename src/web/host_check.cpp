// The machine's names and addresses from the platform layer, asked again
// when a Host is not among them, and the comparison of a Host with them
// (IPv6 addresses by their bytes, names without regard to case).
#include "web/host_check.h"

#include "base/ip_address.h"
#include "base/text.h"
#include "platform/network.h"
#include "web/router.h"

namespace sonarik::web {

namespace {

std::string normalName(std::string_view name) {
    std::string out = LowerASCII(TrimSpace(name));
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

bool sameHost(const std::string& a, const std::string& b) {
    if (a == b) return true;
    auto x = ParseIPv6(a), y = ParseIPv6(b);
    return x && y && *x == *y;
}

}  // namespace

std::vector<std::string> OtherHostNames(std::string_view setting) {
    std::vector<std::string> out;
    std::string name;
    for (char c : std::string(setting) + ' ') {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') {
            if (std::string n = normalName(name); !n.empty()) out.push_back(std::move(n));
            name.clear();
        } else {
            name += c;
        }
    }
    return out;
}

bool HostCheck::known(const std::string& host) const {
    for (const std::string& n : names_)
        if (sameHost(host, n)) return true;
    return false;
}

bool HostCheck::NamesThisMachine(std::string_view hostHeader, std::string_view otherNames) {
    if (LoopbackHost(hostHeader)) return true;
    const std::string host = normalName(HostWithoutPort(TrimSpace(hostHeader)));
    if (host.empty()) return false;
    for (const std::string& n : OtherHostNames(otherNames))
        if (sameHost(host, n)) return true;
    std::lock_guard lock(mu_);
    if (known(host)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (everAsked_ && now - asked_ < kRefresh) return false;
    everAsked_ = true;
    asked_ = now;
    names_.clear();
    for (const std::string& n : MachineNames()) {
        names_.push_back(normalName(n));
        // The host name without its domain, too.
        if (size_t dot = n.find('.'); dot != std::string::npos && dot > 0)
            names_.push_back(normalName(n.substr(0, dot)));
    }
    for (const std::string& a : InterfaceAddresses()) names_.push_back(normalName(a));
    return known(host);
}

}  // namespace sonarik::web
