// The network facts on POSIX: getifaddrs for the interfaces, gethostname and
// the resolver's canonical name for the machine's names.
#include "platform/network.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/text.h"

namespace sonarik {

void CloseSocket(std::intptr_t socket) { ::close(static_cast<int>(socket)); }

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        if (std::string text = AddressText(i->ifa_addr); !text.empty()) out.push_back(std::move(text));
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<std::string> MachineNames() {
    std::vector<std::string> out;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return out;
    out.push_back(LowerASCII(name));
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
        if (found->ai_canonname && found->ai_canonname[0]) out.push_back(LowerASCII(found->ai_canonname));
        ::freeaddrinfo(found);
    }
    return out;
}

}  // namespace sonarik
