// The Host check while the front listens on more than loopback: a page on
// another site may point a name of its own at this machine's address (DNS
// rebinding), so only the names and addresses of this machine pass, and the
// names the operator lists under "Other host names" (a DNS name of the
// machine, the name a reverse proxy forwards).
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"

namespace sonarik::web {

// The names of the "Other host names" setting: separated by blanks or commas,
// lower-case, without a trailing dot.
std::vector<std::string> OtherHostNames(std::string_view setting);

class HostCheck {
public:
    // True when the Host header names this machine: a loopback name or
    // address, an address of one of its interfaces, its host name with or
    // without the domain, or one of otherNames (the setting's text).
    bool NamesThisMachine(std::string_view hostHeader, std::string_view otherNames);

private:
    // A name or address as compared: lower-case without a trailing dot, an
    // IPv6 address by its bytes as well.
    struct Name {
        std::string text;
        std::optional<IPv6Bytes> v6;
    };
    static Name nameOf(std::string_view text);
    static bool same(const Name& a, const Name& b) { return a.text == b.text || (a.v6 && b.v6 && *a.v6 == *b.v6); }

    // The interfaces and names of the machine are asked again when a Host is
    // not among them (an address may have changed), at most this often.
    static constexpr std::chrono::seconds kRefresh{2};
    bool known(const Name& host) const;

    // Guards names_: every request beyond loopback reads them, an ask
    // replaces them.
    mutable std::shared_mutex mu_;
    std::vector<Name> names_;  // host names and interface addresses
    // One ask at a time, outside mu_: the resolver may take seconds, and a
    // Host that is known must not wait for it.
    std::mutex askMu_;
    std::chrono::steady_clock::time_point asked_;  // under askMu_
    bool everAsked_ = false;                       // under askMu_
};

}  // namespace sonarik::web
