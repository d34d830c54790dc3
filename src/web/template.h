// The page template engine, the pages' guard against markup injection: text
// with {{actions}} filled from a tree of values, where every printed value is
// escaped for the place it stands in (HTML text, title or textarea text, a
// quoted attribute, a URL). A template that puts a value anywhere else (inside
// a tag, an unquoted attribute, a script, style, event handler or comment, the
// text of an element such as xmp or noscript, or right after a "<") is refused
// when parsed. Only values of the trusted type Html go into HTML text unescaped.
//
// Actions: {{.Field.Sub}} {{$.Root}} {{func arg ...}} {{(nested call)}}
// {{if X}}..{{else if Y}}..{{else}}..{{end}}  {{range X}}..{{else}}..{{end}}
// {{define "name"}}..{{end}}  {{template "name" X}} (never calling itself);
// "{{-" and "-}}" trim the blanks beside the action. Strings are "quoted".
// Built-in functions: eq not and or.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/instant.h"

namespace sonarik::web {

// Markup the program built itself (the chart, a flag image); never from input.
struct Html {
    std::string text;
};

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

// One value of page data. Lists and maps are shared, so copies are cheap.
class Value {
public:
    Value() = default;
    // A bool only: a pointer would otherwise turn into true without a word.
    template <std::same_as<bool> B>
    Value(B b) : v_(b) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Value(T n) : v_(static_cast<int64_t>(n)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Html h) : v_(std::move(h)) {}
    Value(Instant t) : v_(t) {}
    Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}
    Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}

    bool IsNil() const { return std::holds_alternative<std::monostate>(v_); }
    const bool* AsBool() const { return std::get_if<bool>(&v_); }
    const int64_t* AsInt() const { return std::get_if<int64_t>(&v_); }
    const std::string* AsString() const { return std::get_if<std::string>(&v_); }
    const Html* AsHtml() const { return std::get_if<Html>(&v_); }
    const Instant* AsInstant() const { return std::get_if<Instant>(&v_); }
    const List* AsList() const;
    const Map* AsMap() const;

    // False for nil, false, 0, "", empty markup, the zero instant and empty lists and maps.
    bool Truthy() const;
    // Same kind and equal content; nil equals the zero of any kind.
    bool Equals(const Value& o) const;

private:
    std::variant<std::monostate, bool, int64_t, std::string, Html, Instant, std::shared_ptr<const List>,
                 std::shared_ptr<const Map>>
        v_;
};

using Func = std::function<Result<Value>(std::span<const Value> args)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

class Template {
public:
    // Parses text and works out how each action's value is escaped. funcs
    // (may be null) must outlive the template. Errors name the line.
    static Result<Template> Parse(std::string_view name, std::string_view text, const FuncMap* funcs);

    // Fills the template, appending to out; on failure out keeps what was written.
    Status Execute(std::string& out, const Value& data) const;

    struct Impl;

private:
    std::shared_ptr<const Impl> impl_;
};

// The escapers, also for code that builds markup by hand.
std::string EscapeHTML(std::string_view s);
// The text of a value as a page shows it (numbers in decimal, true/false).
std::string ValueText(const Value& v);

}  // namespace sonarik::web
