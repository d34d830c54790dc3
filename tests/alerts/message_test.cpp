// The bodies posted to the webhook, whole, for each kind of alert.
#include "alerts/message.h"

#include <gtest/gtest.h>

namespace sonarik::alerts {
namespace {

// Compares the complete JSON body of a down, an up and a test alert with a literal, so member
// order, escaping and omitted members all count. The alerts are built from fixed times through
// this helper, which dereferences the parse result unchecked and so needs well-formed input.
Instant at(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

// The body keeps the times exactly; the text shows whole seconds.
TEST(AlertBody, EachKindCarriesItsMembersAndAOneLineText) {
    // The values are picked to need care: angle brackets, quotes, a line break and a fraction of a
    // second.
    const Alert down{.kind = AlertKind::Down,
                     .station = "Radio <1>",
                     .streamID = "s1",
                     .streamName = "Main \"HQ\"",
                     .error = "dial tcp: connection refused\nsecond line",
                     .failedPolls = 3,
                     .since = at("2026-12-18T10:00:00.25+01:00"),
                     .at = at("2026-12-18T10:01:00+01:00")};
    // The copy still holds the error and the 3 failed polls, yet the body expected for "up" has
    // neither.
    Alert up = down;
    up.kind = AlertKind::Up;
    up.at = at("2026-12-18T10:05:30+01:00");
    const Alert test{.kind = AlertKind::Test, .station = "Radio <1>", .at = at("2026-12-18T09:00:00Z")};
    struct Case {
        const char* name;
        Alert alert;
        std::string want;
    };
    // The line break stays in "error" as an escape but becomes a space in "text"; likewise
    // 10:00:00.25 is kept in "since" and shown as 10:00:00. The "up" literal ends with a ~
    // delimiter because its text contains a parenthesis followed by a quote, which would close a
    // plain raw string.
    const Case cases[] = {
        {"down", down,
         R"({"event":"down","station":"Radio \u003c1\u003e","stream_id":"s1","stream_name":"Main \"HQ\"",)"
         R"("error":"dial tcp: connection refused\nsecond line","failed_polls":3,)"
         R"("since":"2026-12-18T10:00:00.25+01:00","at":"2026-12-18T10:01:00+01:00",)"
         R"("text":"Radio \u003c1\u003e: stream \"Main \"HQ\"\" is down since 2026-12-18T10:00:00+01:00 )"
         R"((3 failed polls): dial tcp: connection refused second line"})"},
        {"up", up,
         R"({"event":"up","station":"Radio \u003c1\u003e","stream_id":"s1","stream_name":"Main \"HQ\"",)"
         R"("since":"2026-12-18T10:00:00.25+01:00","at":"2026-12-18T10:05:30+01:00",)"
         R"("text":"Radio \u003c1\u003e: stream \"Main \"HQ\"\" is back online (down since )"
         R"~(2026-12-18T10:00:00+01:00)"})~"},
        {"test", test,
         R"({"event":"test","station":"Radio \u003c1\u003e","at":"2026-12-18T09:00:00Z",)"
         R"("text":"Radio \u003c1\u003e: Sonarik test alert, sent from the configuration page"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AlertBody(c.alert), c.want) << c.name;
        // Checked on the bare text, where a line break is a real character and not a JSON escape.
        EXPECT_EQ(AlertText(c.alert).find('\n'), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace sonarik::alerts
