// CSV fields quoted only where needed, formulas defused.
#include "web/csv.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

TEST(CSV, QuotesOnlyWhereNeeded) {
    struct Case {
        const char* in;
        const char* want;
    };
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
    std::string rec;
    AppendCSVRecord(rec, {"a", "b,c", "", "\xC3\x89ric", "-1"});
    EXPECT_EQ(rec, "a,\"b,c\",,\xC3\x89ric,'-1\n");
}

// Fields are searched eight bytes at a time and the rest one by one: a mark
// anywhere in either part quotes the field, and a byte next to a mark does not.
TEST(CSV, FindsAMarkAtEveryPlace) {
    for (char mark : {',', '"', '\r', '\n'}) {
        for (size_t at = 0; at < 19; ++at) {
            std::string field(19, 'x');
            field[at] = mark;
            std::string out;
            AppendCSVField(out, field);
            EXPECT_TRUE(out.size() > field.size() && out.front() == '"') << int(mark) << " at " << at;
        }
        const std::string near = "x" + std::string(18, static_cast<char>(mark + 1));
        std::string out;
        AppendCSVField(out, near);
        EXPECT_EQ(out, near) << int(mark);
    }
}

}  // namespace
}  // namespace sonarik::web
