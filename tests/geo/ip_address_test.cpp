// Range bounds and addresses: dotted IPv4, IPv4-mapped IPv6, integers below
// 2^32, and the many texts that must not read as an address.
#include "geo/ip_address.h"

#include <gtest/gtest.h>

namespace sonarik::geo {
namespace {

TEST(IpAddress, BoundsReadAsDottedMappedOrInteger) {
    struct Case {
        std::string in;
        std::optional<uint32_t> want;
    };
    const Case cases[] = {
        {"1.0.0.0", 0x01000000},
        {" 1.0.0.255\t", 0x010000FF},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},
        {"16777216", 0x01000000},
        {"0016777216", 0x01000000},
        {"4294967295", 0xFFFFFFFF},
        {"4294967296", std::nullopt},
        {"42540488320432167789079031612388147200", std::nullopt},
        {"::ffff:1.0.0.7", 0x01000007},
        {"::FFFF:102:304", 0x01020304},
        {"0:0:0:0:0:ffff:1.2.3.4", 0x01020304},
        {"0000:0000::ffff:0102:0304", 0x01020304},
        {"\xc2\xa0" "1.2.3.4\xe3\x80\x80", 0x01020304},
        {"2001:db8::", std::nullopt},
        {"2001:db8::ffff", std::nullopt},
        {"::1", std::nullopt},
        {"::", std::nullopt},
        {"::1.2.3.4", std::nullopt},
        {"::ffff:1.2.3.4%eth0", std::nullopt},
        {"::ffff:1.2.3.4:5", std::nullopt},
        {"::ffff:01.2.3.4", std::nullopt},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"1::2::3", std::nullopt},
        {":::ffff:1.2.3.4", std::nullopt},
        {"::fffff:1.2.3.4", std::nullopt},
        {"1:2:3:4:5:6:7::8", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"256.0.0.1", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {"01.2.3.4", std::nullopt},
        {"1.2.3.4 x", std::nullopt},
        {"1..3.4", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {"ip_from", std::nullopt},
        {"1e3", std::nullopt},
    };
    // Quoting the input in the message makes blank and non-ASCII cases recognisable.
    for (const auto& c : cases) EXPECT_EQ(parseBound(c.in), c.want) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace sonarik::geo
