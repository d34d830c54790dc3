/*
 * Checks that an instant keeps its second, nanosecond and offset through RFC 3339 text, and that
 * local readings and day numbers convert as the calendar and the time zone demand. The tests that
 * need a zone set TZ for the whole process and call tzset so that the C library takes it up, then
 * undo both.
 */
#include "base/instant.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

// A default instant is the first second of year 1, not the Unix epoch, and it stays recognisable
// as zero after a trip through text.
TEST(Instant, ZeroInstantFormatsAsYearOne) {
    Instant zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
    auto back = ParseRFC3339("0001-01-01T00:00:00Z");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->IsZero());
}

TEST(Instant, RFC3339RoundTripsTable) {
    struct Case {
        const char* text;
        int64_t unix_sec;
        int32_t nsec;
        int32_t offset;
    };
    // The seconds are UTC whatever the offset: 10:20:30+01:00 is 09:20:30Z, 3600 less than the
    // first row. Fractions come back without trailing zeros, so .5 is 500000000 ns and prints as
    // .5 again.
    const Case cases[] = {
        {"2024-03-05T10:20:30Z", 1709634030, 0, 0},
        {"2024-03-05T10:20:30.5+01:00", 1709630430, 500000000, 3600},
        {"2024-03-05T10:20:30.123456789-05:30", 1709653830, 123456789, -19800},
        {"1970-01-01T00:00:00.00001Z", 0, 10000, 0},
    };
    for (const auto& c : cases) {
        auto t = ParseRFC3339(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->UnixSeconds(), c.unix_sec) << c.text;
        EXPECT_EQ(t->Nanos(), c.nsec) << c.text;
        EXPECT_EQ(t->OffsetSeconds(), c.offset) << c.text;
        EXPECT_EQ(FormatRFC3339(*t), c.text);
    }
}

TEST(Instant, ParseRejectsMalformed) {
    for (const char* bad : {"", "2024-03-05", "2024-03-05T10:20:30", "2024-13-05T10:20:30Z",
                            "2024-02-30T10:20:30Z", "2024-03-05T10:20:30.Z", "2024-03-05T10:20:30+0100",
                            "2024-03-05T10:20:30Zjunk"}) {
        EXPECT_FALSE(ParseRFC3339(bad)) << bad;
    }
}

TEST(Instant, LocalOffsetFollowsTZ) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    Instant summer = Instant::LocalFromUnix(1719835200);  // 2024-07-01T12:00:00Z
    EXPECT_EQ(summer.OffsetSeconds(), 7200);
    EXPECT_EQ(FormatRFC3339(summer), "2024-07-01T14:00:00+02:00");
    // The offset is the one in force on the date read, +01:00 in January, not that of the summer
    // instant before it.
    Instant midnight = Instant::FromLocalCivil({2024, 1, 1, 0, 0, 0});
    EXPECT_EQ(FormatRFC3339(midnight), "2024-01-01T00:00:00+01:00");
    unsetenv("TZ");
    tzset();
}

// A wall-clock reading means one instant whatever was read before it: in the
// hour the clocks show twice its first time, in the hour they skip as far past
// the jump as it lies past the jump's start.
TEST(Instant, LocalCivilReadingsAcrossClockChanges) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    struct Case {
        CivilTime reading;
        const char* want;
    };
    // On 27 October 02:28 comes twice, and the first is still at +02:00. On 31 March 02:30 does
    // not exist: it lies 30 minutes past the jump at 02:00, so it becomes 03:30.
    const Case cases[] = {
        {{2024, 10, 27, 2, 28, 0}, "2024-10-27T02:28:00+02:00"},
        {{2024, 10, 27, 1, 59, 59}, "2024-10-27T01:59:59+02:00"},
        {{2024, 10, 27, 3, 0, 0}, "2024-10-27T03:00:00+01:00"},
        {{2024, 3, 31, 2, 30, 0}, "2024-03-31T03:30:00+02:00"},
        {{2024, 3, 31, 3, 0, 0}, "2024-03-31T03:00:00+02:00"},
        {{2024, 3, 31, 1, 59, 0}, "2024-03-31T01:59:00+01:00"},
        {{2024, 7, 1, 14, 0, 0}, "2024-07-01T14:00:00+02:00"},
    };
    // Each reading after a summer one and after a winter one.
    for (const CivilTime& first : {CivilTime{2024, 10, 20, 2, 28, 0}, CivilTime{2024, 11, 20, 2, 28, 0}})
        for (const Case& c : cases) {
            (void)Instant::FromLocalCivil(first);
            // A conversion that carried over the offset of the November reading would give
            // 02:28+01:00, the second showing of that hour.
            EXPECT_EQ(FormatRFC3339(Instant::FromLocalCivil(c.reading)), c.want) << c.want;
        }
    // Reached even when a check fails, since the checks above are EXPECTs; a fatal one would leave
    // Berlin set for later tests.
    unsetenv("TZ");
    tzset();
}

TEST(Instant, CivilDaysRoundTrip) {
    // Days count from 1970-01-01: the first is 0001-01-01, -1 is the day before the epoch, 59 is
    // 1970-03-01 in a year without a leap day, and the last is 9999-12-31.
    for (int64_t d : {-719162LL, -1LL, 0LL, 59LL, 19782LL, 2932896LL}) {
        CivilTime c = CivilFromDays(d);
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), d);
    }
    EXPECT_EQ(DateText(CivilFromDays(19782)), "2024-02-29");
}

}  // namespace
}  // namespace sonarik
