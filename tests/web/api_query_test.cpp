// The session list's cursor: its text form both ways, and the places of rows
// that share a start.
#include "web/api_query.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

// Pins down the two halves of a place in the session list: the cursor's text, a start in
// nanoseconds, a dot and a place counted from 1, and RowPlaces, which numbers rows as they pass.
TEST(SessionCursor, ReadsWhatItWritesAndNothingElse) {
    const sessionCursor c{1714550400123456789, 3};
    EXPECT_EQ(FormatCursor(c), "1714550400123456789.3");
    EXPECT_EQ(ParseCursor(FormatCursor(c)), c);
    EXPECT_EQ(ParseCursor("-5.1"), (sessionCursor{-5, 1})) << "a start before 1970 still reads";
    // Places begin at 1, so 12.0 fails, and the last entry's 20 digits overflow an int64_t start.
    for (const char* bad : {"", "12", "12.", ".1", "12.0", "12.-1", "x.1", "12.1.1", "12.1x", "99999999999999999999.1"})
        EXPECT_FALSE(ParseCursor(bad)) << bad;
}

TEST(SessionCursor, RowsSharingAStartAreNumberedInWalkOrder) {
    auto at = [](int64_t sec) {
        Session s;
        s.Start = Instant::FromUnix(sec, 0, 3600);
        return s;
    };
    // The count restarts when the start changes: 10 s gives 1, 2, 3, then 11 s gives 1.
    RowPlaces places;
    const sessionCursor want[] = {{10'000'000'000, 1}, {10'000'000'000, 2}, {10'000'000'000, 3}, {11'000'000'000, 1},
                                  {12'000'000'000, 1}, {12'000'000'000, 2}};
    const int64_t starts[] = {10, 10, 10, 11, 12, 12};
    for (size_t i = 0; i < std::size(starts); ++i) EXPECT_EQ(places.Next(at(starts[i])), want[i]) << i;
    EXPECT_LT((sessionCursor{10, 3}), (sessionCursor{11, 1})) << "the start decides before the place";
}

}  // namespace
}  // namespace sonarik::web
