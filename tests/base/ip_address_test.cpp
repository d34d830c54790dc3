// The one IP parser: dotted quads strictly, IPv6 text as RFC 4291 writes it,
// and which IPv6 texts map an IPv4 address; no trimming, zones or ports.
#include "base/ip_address.h"

#include <string>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

TEST(IpAddress, DottedQuadsStrictlyIPv6AsWrittenMappedIPv4Recognised) {
    constexpr uint32_t kNone = 0xDEADBEEF;  // stands for nullopt in the table
    struct Case {
        std::string in;
        uint32_t v4OrMapped;
        bool v6;
    };
    const Case cases[] = {
        {"1.2.3.4", 0x01020304, false},
        {"0.0.0.0", 0, false},
        {"255.255.255.255", 0xFFFFFFFF, false},
        {"::ffff:1.0.0.7", 0x01000007, true},
        {"::FFFF:102:304", 0x01020304, true},
        {"0:0:0:0:0:ffff:1.2.3.4", 0x01020304, true},
        {"0000:0000::ffff:0102:0304", 0x01020304, true},
        {"::1", kNone, true},
        {"::", kNone, true},
        {"2001:db8::", kNone, true},
        {"2001:db8::ffff", kNone, true},
        {"1:2:3:4:5:6:7:8", kNone, true},
        {"::1.2.3.4", kNone, true},        // IPv4-compatible, not mapped
        {"16777216", kNone, false},        // an integer is no address
        {" 1.2.3.4", kNone, false},        // the caller trims
        {"1.2.3.4 ", kNone, false},
        {"01.2.3.4", kNone, false},        // leading zeros could be read as octal
        {"127.0.0.01", kNone, false},
        {"256.0.0.1", kNone, false},
        {"1.2.3", kNone, false},
        {"1.2.3.4.5", kNone, false},
        {"1..3.4", kNone, false},
        {"1.2.3.-4", kNone, false},
        {"::ffff:01.2.3.4", kNone, false},
        {"::ffff:1.2.3.4%eth0", kNone, false},
        {"::ffff:1.2.3.4:5", kNone, false},
        {"[::1]", kNone, false},
        {"1:2:3:4:5:6:7:8:9", kNone, false},
        {"1:2:3:4:5:6:7::8", kNone, false},  // "::" standing for no group
        {"1::2::3", kNone, false},
        {":::ffff:1.2.3.4", kNone, false},
        {"::fffff:1.2.3.4", kNone, false},
        {"1:2:3:4:5:6:7:", kNone, false},
        {"", kNone, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseIPv4OrMapped(c.in).value_or(kNone), c.v4OrMapped) << c.in;
        EXPECT_EQ(ParseIPv6(c.in).has_value(), c.v6) << c.in;
    }
}

TEST(TruncateAddress, KeepsTheNetworkAndNothingOfTheHost) {
    struct Case {
        const char* in;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.0"},
        {"255.255.255.255", "255.255.255.0"},
        {"10.0.0.0", "10.0.0.0"},
        {"::ffff:1.2.3.4", "1.2.3.0"},  // a mapped IPv4 is that IPv4's network, not ::/48
        {"2001:db8:abcd:12::5", "2001:db8:abcd::"},
        {"2001:0DB8:00ab:ffff:1:2:3:4", "2001:db8:ab::"},
        {"::1", "0:0:0::"},
        {"fe80::1:2:3:4", "fe80:0:0::"},
        {"radio-host.example", std::nullopt},  // a name says as much as an address
        {"1.2.3.4:8000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TruncateAddress(c.in), c.want) << c.in;
        if (c.want) {
            EXPECT_EQ(TruncateAddress(*c.want), c.want) << "truncating again changes nothing: " << c.in;
        }
    }
}

}  // namespace
}  // namespace sonarik
