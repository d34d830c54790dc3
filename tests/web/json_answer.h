// Reading the API's JSON answers in tests: a parsed document that owns its
// parser, and the members, texts and numbers of its elements.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <simdjson.h>

namespace sonarik::testing {

struct JSON {
    simdjson::dom::parser parser;
    simdjson::dom::element root;

    explicit JSON(const std::string& text) {
        auto err = parser.parse(text).get(root);
        EXPECT_FALSE(err) << simdjson::error_message(err) << ": " << text;
    }
};

inline std::set<std::string> membersOf(simdjson::dom::element e) {
    std::set<std::string> out;
    simdjson::dom::object obj;
    if (e.get_object().get(obj)) return out;
    for (auto [key, _] : obj) out.emplace(key);
    return out;
}

// The text, or "" when the element is none.
inline std::string text(simdjson::dom::element e) {
    std::string_view s;
    return e.get_string().get(s) ? "" : std::string(s);
}

// The whole number, or -1 when the element is none.
inline int64_t number(simdjson::dom::element e) {
    int64_t n;
    return e.get_int64().get(n) ? -1 : n;
}

}  // namespace sonarik::testing
