// libFuzzer target of the template engine, the pages' guard against markup
// injection. An input is a template and up to four values, split by NUL bytes.
// A template that parses is filled twice, once with the input's values and once
// with a harmless value in their place; a small HTML tokenizer, written after
// the browsers' parsing rules, must then see the same tags, attributes and
// comments in both pages: a value may change text, never markup.
// The test command runs it briefly (ctest -L fuzz in the clang build); a long run:
//   fuzz_template -dict=bench/web/fuzz_template.dict CORPUS bench/web/fuzz_template_seeds
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "web/template.h"

namespace {

using sonarik::web::FuncMap;
using sonarik::web::List;
using sonarik::web::Map;
using sonarik::web::Template;
using sonarik::web::Value;

constexpr int kValues = 4;

// ---------------------------------------------------------------- HTML tokens

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The text of an element whose content the browser does not parse as markup.
bool rawTextElement(std::string_view name) {
    for (std::string_view e : {"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript", "title",
                               "textarea"})
        if (name == e) return true;
    return false;
}

class Tokenizer {
public:
    explicit Tokenizer(std::string_view s) : s_(s) {}

    // "<tag", "@attribute", "</tag" and "<!--" for each piece of markup, in order.
    std::vector<std::string> run() {
        while (i_ < s_.size()) {
            size_t lt = s_.find('<', i_);
            if (lt == std::string_view::npos) break;
            i_ = lt + 1;
            if (i_ < s_.size() && isAlpha(s_[i_])) {
                startTag();
            } else if (s_.substr(i_).starts_with("/") && i_ + 1 < s_.size() && isAlpha(s_[i_ + 1])) {
                ++i_;
                tag("</");
            } else if (s_.substr(i_).starts_with("!--")) {
                comment();
            } else if (s_.substr(i_).starts_with("/>")) {
                i_ += 2;
            } else if (i_ < s_.size() && (s_[i_] == '!' || s_[i_] == '?' || s_[i_] == '/')) {
                bogusComment();
            }
        }
        return out_;
    }

private:
    void startTag() {
        std::string name = tag("<");
        if (name == "plaintext") {
            i_ = s_.size();
        } else if (rawTextElement(name)) {
            skipRawText(name);
        }
    }

    // Reads a tag from its name to '>', emitting its name and attributes; a
    // tag cut off by the end of the page is no tag at all.
    std::string tag(std::string_view prefix) {
        std::vector<std::string> found;
        std::string name;
        while (i_ < s_.size() && !isSpace(s_[i_]) && s_[i_] != '/' && s_[i_] != '>') name += lower(s_[i_++]);
        found.push_back(std::string(prefix) + name);
        while (true) {
            while (i_ < s_.size() && (isSpace(s_[i_]) || s_[i_] == '/')) ++i_;
            if (i_ >= s_.size()) return "";
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            std::string attr(1, lower(s_[i_++]));  // may be '=': it then starts the name
            while (i_ < s_.size() && !isSpace(s_[i_]) && s_[i_] != '/' && s_[i_] != '>' && s_[i_] != '=')
                attr += lower(s_[i_++]);
            found.push_back("@" + attr);
            while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
            if (i_ >= s_.size() || s_[i_] != '=') continue;
            ++i_;
            while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
            if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
                size_t end = s_.find(s_[i_], i_ + 1);
                if (end == std::string_view::npos) {
                    i_ = s_.size();
                    return "";
                }
                i_ = end + 1;
            } else {
                while (i_ < s_.size() && !isSpace(s_[i_]) && s_[i_] != '>') ++i_;
            }
        }
        if (prefix == "</") found.resize(1);  // attributes of an end tag are dropped
        out_.insert(out_.end(), found.begin(), found.end());
        return prefix == "<" ? name : "";
    }

    void skipRawText(const std::string& name) {
        const std::string close = "</" + name;
        for (size_t at = i_; at < s_.size(); ++at) {
            size_t k = 0;
            while (k < close.size() && at + k < s_.size() && lower(s_[at + k]) == close[k]) ++k;
            if (k < close.size()) continue;
            size_t after = at + k;
            if (after < s_.size() && !isSpace(s_[after]) && s_[after] != '/' && s_[after] != '>') continue;
            i_ = at + 2;
            tag("</");
            return;
        }
        i_ = s_.size();
    }

    void comment() {
        out_.push_back("<!--");
        i_ += 3;
        for (std::string_view abrupt : {">", "->"}) {
            if (s_.substr(i_).starts_with(abrupt)) {
                i_ += abrupt.size();
                return;
            }
        }
        size_t end = s_.find("-->", i_);
        size_t bang = s_.find("--!>", i_);
        if (bang < end) end = bang + 1;
        i_ = end == std::string_view::npos ? s_.size() : end + 3;
    }

    void bogusComment() {
        out_.push_back("<!--");
        size_t end = s_.find('>', i_);
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
    }

    std::string_view s_;
    size_t i_ = 0;
    std::vector<std::string> out_;
};

// ---------------------------------------------------------------- page data

// Values reach the page only through {{.V0}} .. {{.V3}}: a value that decides a
// branch or feeds a function would change the markup legitimately.
bool valuesOnlyPrinted(std::string_view t) {
    for (size_t at = t.find(".V"); at != std::string_view::npos; at = t.find(".V", at + 1)) {
        bool printed = at >= 2 && t.substr(at - 2, 2) == "{{" && at + 5 <= t.size() && t[at + 2] >= '0' &&
                       t[at + 2] < '0' + kValues && t.substr(at + 3, 2) == "}}";
        if (!printed) return false;
    }
    return true;
}

size_t count(std::string_view t, std::string_view what) {
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string_view::npos; at = t.find(what, at + 1)) ++n;
    return n;
}

Map item(const std::vector<std::string>& values) {
    Map m{{"B", true}, {"F", false}, {"N", 7}};
    for (int k = 0; k < kValues; ++k) m["V" + std::to_string(k)] = values[k];
    return m;
}

Value pageData(const std::vector<std::string>& values) {
    Map root = item(values);
    root["L"] = List{item(values), item(values)};
    return root;
}

// The page functions by name, each giving plain text, so that real pages parse.
const FuncMap& funcs() {
    static const FuncMap f = [] {
        FuncMap m;
        for (const char* name : {"dur", "ts", "hm", "flagName", "flagImg", "player"})
            m[name] = [](std::span<const Value>) -> sonarik::Result<Value> { return Value("f"); };
        return m;
    }();
    return f;
}

std::string fill(const Template& t, const Value& v) {
    std::string out;
    (void)t.Execute(out, v);  // a failure leaves what was written, alike in both runs
    return out;
}

std::string joined(const std::vector<std::string>& tokens) {
    std::string s;
    for (const auto& t : tokens) s += t + " ";
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(bytes), size);
    size_t nul = in.find('\0');
    std::string_view text = in.substr(0, nul);
    std::vector<std::string> values(kValues);
    for (int k = 0; k < kValues && nul != std::string_view::npos; ++k) {
        size_t next = in.find('\0', nul + 1);
        values[k] = std::string(in.substr(nul + 1, next == std::string_view::npos ? in.npos : next - nul - 1));
        nul = next;
    }
    // Nested ranges and template calls multiply the work; a few of each suffice.
    if (!valuesOnlyPrinted(text) || count(text, "range") > 4 || count(text, "template") > 4) return 0;
    auto t = Template::Parse("fuzz", text, &funcs());
    if (!t) return 0;
    const std::string page = fill(*t, pageData(values));
    const std::string plain = fill(*t, pageData(std::vector<std::string>(kValues, "0")));
    auto got = Tokenizer(page).run();
    auto want = Tokenizer(plain).run();
    if (got != want) {
        std::fprintf(stderr, "template:\n%.*s\npage:\n%s\nmarkup: %s\nwithout the values: %s\n",
                     static_cast<int>(text.size()), text.data(), page.c_str(), joined(got).c_str(),
                     joined(want).c_str());
        std::abort();
    }
    return 0;
}
