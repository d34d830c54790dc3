/*
 * Compares the writer's output byte by byte with the expected JSON, for strings, nesting and
 * numbers. AppendJsonString is tried alone, while JsonWriter is driven through paired Begin and
 * End calls, with Key before each object value.
 */
#include "base/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

TEST(JsonWriter, EscapesLikeTheFilesExpect) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"<script>&", R"("\u003cscript\u003e\u0026")"},
        {"quote\" back\\ nl\n tab\t", R"("quote\" back\\ nl\n tab\t")"},
        {std::string("\x01", 1), R"("\u0001")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", R"("bad\ufffd")"},
        {"\xe2\x80\xa8", R"("\u2028")"},
    };
    for (const auto& c : cases) {
        std::string out;
        AppendJsonString(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

TEST(JsonWriter, CompactAndIndentedForms) {
    // The same calls produce both layouts; an empty object stays {} even when indented.
    for (int indent : {0, 2}) {
        JsonWriter w(indent);
        w.BeginObject();
        w.Key("a");
        w.Int(1);
        w.Key("list");
        w.BeginArray();
        w.Bool(true);
        w.Null();
        w.EndArray();
        w.Key("empty");
        w.BeginObject();
        w.EndObject();
        w.EndObject();
        if (indent == 0) {
            EXPECT_EQ(w.Text(), R"({"a":1,"list":[true,null],"empty":{}})");
        } else {
            EXPECT_EQ(w.Text(), "{\n  \"a\": 1,\n  \"list\": [\n    true,\n    null\n  ],\n  \"empty\": {}\n}");
        }
    }
}

// Numbers read back exactly; what JSON cannot hold is null.
TEST(JsonWriter, NumbersRoundTripAndNonFiniteIsNull) {
    JsonWriter w;
    w.BeginArray();
    // One third needs sixteen digits to read back as the same double, while -100.0 is written
    // without a fraction.
    for (double v : {0.0, 2.75, -100.0, 1.0 / 3, 1e-7, std::numeric_limits<double>::infinity(), std::nan("")})
        w.Number(v);
    w.EndArray();
    EXPECT_EQ(w.Text(), "[0,2.75,-100,0.3333333333333333,1e-07,null,null]");
}

}  // namespace
}  // namespace sonarik
