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

}  // namespace

HostCheck::Name HostCheck::nameOf(std::string_view text) {
    Name n{normalName(text), std::nullopt};
    n.v6 = ParseIPv6(n.text);
    return n;
}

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

bool HostCheck::known(const Name& host) const {
    std::shared_lock lock(mu_);
    for (const Name& n : names_)
        if (same(host, n)) return true;
    return false;
}

bool HostCheck::NamesThisMachine(std::string_view hostHeader, std::string_view otherNames) {
    if (LoopbackHost(hostHeader)) return true;
    const Name host = nameOf(HostWithoutPort(TrimSpace(hostHeader)));
    if (host.text.empty()) return false;
    for (const std::string& n : OtherHostNames(otherNames))
        if (same(host, nameOf(n))) return true;
    if (known(host)) return true;
    std::lock_guard asking(askMu_);
    // Another request may have asked while this one waited.
    if (known(host)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (everAsked_ && now - asked_ < kRefresh) return false;
    everAsked_ = true;
    asked_ = now;
    std::vector<Name> fresh;
    for (const std::string& n : MachineNames()) {
        fresh.push_back(nameOf(n));
        // The host name without its domain, too.
        if (size_t dot = n.find('.'); dot != std::string::npos && dot > 0) fresh.push_back(nameOf(n.substr(0, dot)));
    }
    for (const std::string& a : InterfaceAddresses()) fresh.push_back(nameOf(a));
    {
        std::unique_lock lock(mu_);
        names_ = std::move(fresh);
    }
    return known(host);
}

}  // namespace sonarik::web
