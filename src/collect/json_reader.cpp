// Reading a server's JSON answer: simdjson first, and only when it refuses,
// the repair of broken text inside the answer and a second reading. The
// repair walks the strings of the answer, since what breaks JSON (raw control
// characters, lone surrogate escapes) matters only inside them.
#include "collect/json_reader.h"

#include "base/text.h"
#include "base/utf8.h"

namespace sonarik::collect::json {

namespace {

// The four hexadecimal digits at s[i] as a number, or -1.
int hex4(std::string_view s, size_t i) {
    if (i + 4 > s.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + 4; ++k) {
        int d = HexValue(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Copies the escape at s[i] == '\\' to out, repaired; returns the index after it.
size_t copyEscape(std::string& out, std::string_view s, size_t i) {
    const char e = i + 1 < s.size() ? s[i + 1] : '\0';
    if (e != '\0' && std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        out.append(s.substr(i, 2));
        return i + 2;
    }
    const int unit = e == 'u' ? hex4(s, i + 2) : -1;
    if (unit < 0) {
        out += "\\\\";  // escapes nothing: the backslash is text
        return i + 1;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int low = s.substr(i + 6, 2) == "\\u" ? hex4(s, i + 8) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            out.append(s.substr(i, 12));
            return i + 12;
        }
        out += "\\uFFFD";
        return i + 6;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out += "\\uFFFD";
    } else {
        out.append(s.substr(i, 6));
    }
    return i + 6;
}

}  // namespace

std::string_view repairJSON(std::string_view s, std::string& storage) {
    std::string utf8;
    const std::string_view t = RepairUTF8(s, LineBreaks::Keep, utf8);
    std::string out;
    out.reserve(t.size());
    bool inString = false;
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (!inString) {
            inString = c == '"';
            out += c;
            ++i;
            continue;
        }
        switch (c) {
            case '\\': i = copyEscape(out, t, i); continue;
            case '"': inString = false; out += c; break;
            case '\t': out += "\\t"; break;
            case '\n':
            case '\r': break;
            default: out += c;
        }
        ++i;
    }
    if (out == s) return s;
    storage = std::move(out);
    return storage;
}

Result<simdjson::dom::element> parseServerJSON(simdjson::dom::parser& parser, std::string_view body) {
    simdjson::dom::element root;
    simdjson::error_code err = parser.parse(body.data(), body.size()).get(root);
    if (err == simdjson::SUCCESS) return root;
    std::string storage;
    const std::string_view repaired = repairJSON(body, storage);
    // What is wrong with an answer that is not JSON even when repaired is
    // what the second reading finds, not the broken byte the first one met.
    if (repaired.data() != body.data()) err = parser.parse(repaired.data(), repaired.size()).get(root);
    if (err == simdjson::SUCCESS) return root;
    return Fail("json: {}", simdjson::error_message(err));
}

}  // namespace sonarik::collect::json
