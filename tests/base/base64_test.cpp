// Base64 through libsodium: the padded standard alphabet both ways, and text
// that is not that alphabet refused rather than half read.
#include "base/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

TEST(Base64, StandardAlphabetWithPaddingBothWays) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"admin:", "YWRtaW46"},
        {"admin:secret", "YWRtaW46c2VjcmV0"}, {"\xff\xfe", "//4="}, {std::string("\0\x01", 2), "AAE="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeBase64(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
    }
    for (const char* bad : {"Zg", "Zg=", "Z===", "YW Rt", "YWRt!", "-_4=", "Zm9v="})
        EXPECT_EQ(DecodeBase64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace sonarik
