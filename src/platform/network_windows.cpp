// The network facts on Windows: GetAdaptersAddresses for the interfaces, the
// DNS host and domain names of the computer for its names.
#include "platform/network.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include "base/text.h"

namespace sonarik {

namespace {

std::string computerName(COMPUTER_NAME_FORMAT format) {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(format, name, &size)) return "";
    return LowerASCII(std::string(name, size));
}

}  // namespace

void CloseSocket(std::intptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf(size);
    ULONG rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        buf.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (std::string text = AddressText(u->Address.lpSockaddr); !text.empty()) out.push_back(std::move(text));
        }
    }
    return out;
}

std::vector<std::string> MachineNames() {
    std::vector<std::string> out;
    if (std::string host = computerName(ComputerNameDnsHostname); !host.empty()) out.push_back(host);
    if (std::string full = computerName(ComputerNameDnsFullyQualified); !full.empty()) out.push_back(full);
    return out;
}

}  // namespace sonarik
