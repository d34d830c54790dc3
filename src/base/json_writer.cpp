// The JSON writer and its string escaper: the one place that decides how text
// is written into config.json, the day files and every other JSON the program
// writes, so all of them escape alike and none ever holds invalid UTF-8.
#include "base/json_writer.h"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "base/utf8.h"

namespace sonarik {

namespace {

// Bytes written as they are, without escaping.
bool plain(unsigned char c) {
    // Bytes from 0x80 up are not plain, since they have to pass the UTF-8 decoder first. 0x7F is
    // plain, as JSON asks for no escape there.
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        size_t run = i;
        while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            if (i == s.size()) break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            char32_t r;
            size_t n = DecodeUTF8(s, i, r);
            if (n == 0) {
                out += "\\ufffd";
                // Only one byte is skipped, not the whole broken sequence, so decoding resumes at
                // the very next byte: a cut-off E2 82 at the end of s gives two replacements.
                ++i;
                continue;
            }
            if (r == 0x2028 || r == 0x2029) {
                out += r == 0x2028 ? "\\u2028" : "\\u2029";
            } else {
                out.append(s.substr(i, n));
            }
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<': case '>': case '&':
                out += fmt::format("\\u{:04x}", c);
                break;
            default:
                if (c < 0x20) out += fmt::format("\\u{:04x}", c);
                else out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

void JsonWriter::newline() {
    if (indent_ == 0) return;
    out_ += '\n';
    // The depth is the number of open containers. EndObject pops before it calls newline, so a
    // closing bracket lines up with the line that opened it.
    out_.append(counts_.size() * static_cast<size_t>(indent_), ' ');
}

// Runs before every key and value. A key counts as the member and sets after_key_; its value then
// finds the flag, clears it and adds neither comma nor line break. At the top level there is no
// count to keep.
void JsonWriter::beforeValue() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    newline();
}

void JsonWriter::BeginObject() {
    // Must come before the push, so that the new container counts as a member of its parent and
    // not of itself.
    beforeValue();
    out_ += '{';
    counts_.push_back(0);
}

// Needs an open container, since back() and pop_back() on an empty vector are undefined. When no
// member was written the brackets stay together, as in {}.
void JsonWriter::EndObject() {
    int n = counts_.back();
    counts_.pop_back();
    if (n > 0) newline();
    out_ += '}';
}

void JsonWriter::BeginArray() {
    beforeValue();
    out_ += '[';
    counts_.push_back(0);
}

// EndObject pops and indents the same way for both kinds of container; the brace it writes last is
// then replaced.
void JsonWriter::EndArray() { EndObject(); out_.back() = ']'; }

void JsonWriter::Key(std::string_view key) {
    beforeValue();
    AppendJsonString(out_, key);
    out_ += indent_ ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
    beforeValue();
    AppendJsonString(out_, s);
}

void JsonWriter::Int(int64_t v) {
    beforeValue();
    fmt::format_int digits(v);
    out_.append(digits.data(), digits.size());
}

void JsonWriter::Number(double v) {
    beforeValue();
    if (std::isfinite(v)) fmt::format_to(std::back_inserter(out_), "{}", v);
    else out_ += "null";
}

void JsonWriter::Bool(bool v) {
    beforeValue();
    out_ += v ? "true" : "false";
}

void JsonWriter::Null() {
    beforeValue();
    out_ += "null";
}

}  // namespace sonarik
