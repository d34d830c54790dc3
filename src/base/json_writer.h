// JSON text in the exact form the program's files use: keys in the order they
// are written, <, > and & escaped as \u003c, \u003e, \u0026 (and U+2028/2029
// escaped), invalid UTF-8 replaced by U+FFFD, and optionally indented by two
// spaces per level with "key": value as an indented encoder writes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonarik {

class JsonWriter {
public:
    // indent: spaces per level; 0 writes everything on one line without blanks.
    explicit JsonWriter(int indent = 0) : indent_(indent) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view key);
    void String(std::string_view s);
    void Int(int64_t v);
    // The shortest text that reads back as v; null for infinities and NaN, which JSON lacks.
    void Number(double v);
    void Bool(bool v);
    void Null();

    // Room for n more bytes, for a caller that knows roughly how much it writes.
    void Reserve(size_t n) { out_.reserve(out_.size() + n); }

    const std::string& Text() const { return out_; }
    std::string Take() { return std::move(out_); }

private:
    void beforeValue();
    void newline();

    std::string out_;
    int indent_;
    // Per open container: number of members written so far.
    std::vector<int> counts_;
    bool after_key_ = false;
};

// Appends s as a JSON string literal (quotes included) to out.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace sonarik
