// The Host check while the front listens on more than loopback: a page on
// another site may point a name of its own at this machine's address (DNS
// rebinding), so only the names and addresses of this machine pass, and the
// names the operator lists under "Other host names" (a DNS name of the
// machine, the name a reverse proxy forwards).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
    // The interfaces and names of the machine are asked again when a Host is
    // not among them (an address may have changed), at most this often.
    static constexpr std::chrono::seconds kRefresh{2};
    bool known(const std::string& host) const;

    std::mutex mu_;
    std::vector<std::string> names_;  // host names and interface addresses, lower-case
    std::chrono::steady_clock::time_point asked_;
    bool everAsked_ = false;
};

}  // namespace sonarik::web
