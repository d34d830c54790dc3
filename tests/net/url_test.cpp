// Which addresses a webhook may have, and what of an address the log may show.
#include "net/url.h"

#include <gtest/gtest.h>

namespace sonarik::net {
namespace {

TEST(WebURL, CheckAcceptsHttpAndHttpsWithAHostOnly) {
    struct Case {
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/hook", true},
        {"https://hooks.example.com/services/T0/B0/xyz?x=1", true},
        {"HTTPS://Example.com", true},
        {"https://user:pw@example.com/", true},
        {"http://[::1]:9/", true},
        {"", false},
        {"example.com/hook", false},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"https://:443/", false},
        {"https://exa mple.com/", false},
    };
    for (const auto& c : cases) {
        auto got = CheckWebURL(c.url);
        EXPECT_EQ(bool(got), c.ok) << c.url << ": " << (got ? "" : got.error().message());
    }
}

TEST(WebURL, LoggableFormKeepsSchemeHostAndPortOnly) {
    struct Case {
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"https://user:secret@hooks.example.com/services/T0/B0/token?key=k#frag", "https://hooks.example.com"},
        {"http://127.0.0.1:8080/hook?token=abc", "http://127.0.0.1:8080"},
        {"https://discord.com/api/webhooks/1/secret", "https://discord.com"},
        {"not a url", "(invalid URL)"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoggableURL(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace sonarik::net
