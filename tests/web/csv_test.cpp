// CSV fields quoted only where needed, formulas defused.
#include "web/csv.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

// Feeds a table of inputs to AppendCSVField, each into a fresh string, and then checks one whole
// record from AppendCSVRecord. Quoting and the apostrophe are separate effects, so a cell can get
// either, both or neither.
TEST(CSV, QuotesOnlyWhereNeeded) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Where both apply, the apostrophe goes inside the quotes, as with \r=1. A formula sign counts
    // only at the start: a=1 stays as it is.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"WinampMPEG/5.66, Ultravox/2.1", "\"WinampMPEG/5.66, Ultravox/2.1\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" lead", "\" lead\""},
        // What a spreadsheet would run as a formula gets an apostrophe in front.
        {"\tlead", "'\tlead"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\r=1", "\"'\r=1\""},
        {"a=1", "a=1"},
        {"'quoted", "'quoted"},
        {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},
        {"trail ", "trail "},
        {"a;b", "a;b"},
        {"<script>alert(1)</script>", "<script>alert(1)</script>"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendCSVField(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
    // The empty last field still gets its comma, and the record ends in a bare newline.
    std::string rec;
    AppendCSVRecord(rec, {"a", "b,c", ""});
    EXPECT_EQ(rec, "a,\"b,c\",\n");
}

}  // namespace
}  // namespace sonarik::web
