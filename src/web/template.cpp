// The page template engine: lexing and parsing of {{actions}}, the pass that
// follows the HTML around every action to choose its escaper, and the
// execution that fills the template from page data.
#include "web/template.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "base/json_writer.h"

namespace sonarik::web {

// ---------------------------------------------------------------- values

const List* Value::AsList() const {
    // The pointer is borrowed from the shared_ptr inside the value, so it stays valid only while
    // this value or another holder keeps the list alive. Null means the value holds something
    // else, which lets callers probe the accessors one after another.
    auto p = std::get_if<std::shared_ptr<const List>>(&v_);
    return p ? p->get() : nullptr;
}

const Map* Value::AsMap() const {
    auto p = std::get_if<std::shared_ptr<const Map>>(&v_);
    return p ? p->get() : nullptr;
}

bool Value::Truthy() const {
    // Each kind has one falsy form: nil, false, 0, "", empty markup, the zero instant, an empty
    // list or an empty map. The kinds are probed in turn, and a list or map whose shared pointer
    // is null matches no probe and ends as false.
    if (IsNil()) return false;
    if (auto b = AsBool()) return *b;
    if (auto n = AsInt()) return *n != 0;
    if (auto s = AsString()) return !s->empty();
    if (auto h = AsHtml()) return !h->text.empty();
    if (auto t = AsInstant()) return !t->IsZero();
    if (auto l = AsList()) return !l->empty();
    if (auto m = AsMap()) return !m->empty();
    return false;
}

bool Value::Equals(const Value& o) const {
    // Nil equals nil and the falsy scalars, so a missing field compares equal to "", 0 or false.
    // An empty list or map is falsy too but is excluded here, so nil never equals one.
    if (IsNil()) return o.IsNil() || (!o.Truthy() && !o.AsList() && !o.AsMap());
    if (o.IsNil()) return o.Equals(*this);
    // From here on neither side is nil, and different kinds are unequal without any conversion:
    // the number 1 does not equal the text "1". The check also makes the dereferences of o below
    // valid.
    if (v_.index() != o.v_.index()) return false;
    if (auto b = AsBool()) return *b == *o.AsBool();
    if (auto n = AsInt()) return *n == *o.AsInt();
    if (auto s = AsString()) return *s == *o.AsString();
    if (auto h = AsHtml()) return h->text == o.AsHtml()->text;
    if (auto t = AsInstant()) return *t == *o.AsInstant();
    // Lists and maps compare by address: two values are equal when they share the same object, not
    // when separate objects have equal contents.
    if (auto l = AsList()) return l == o.AsList();
    return AsMap() == o.AsMap();
}

std::string ValueText(const Value& v) {
    // The plain text of a value before any escaping; nil gives an empty text. The list and map
    // forms do not come out through emit, which refuses these kinds outside script and writes them
    // as JSON there.
    if (auto s = v.AsString()) return *s;
    if (auto n = v.AsInt()) return std::to_string(*n);
    if (auto b = v.AsBool()) return *b ? "true" : "false";
    if (auto h = v.AsHtml()) return h->text;
    if (auto t = v.AsInstant()) return FormatRFC3339(*t);
    if (auto l = v.AsList()) return fmt::format("[list of {}]", l->size());
    if (v.AsMap()) return "[map]";
    return "";
}

// ---------------------------------------------------------------- escapers

std::string EscapeHTML(std::string_view s) {
    // Works byte by byte, which leaves UTF-8 sequences intact because the replaced bytes are all
    // ASCII. Both quote characters are replaced, so the same function serves element text and
    // attribute values in either kind of quotes.
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\0': out += "\xEF\xBF\xBD"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// Stands in for a value that a filter refused, so the output shows that something was dropped
// without showing the value itself.
constexpr const char* kUnsafe = "ZgotmplZ";

// Percent-encodes what may not stand in a URL; with keepReserved the URL's
// own structure (/ ? & = # : and a present %XX) is kept.
std::string escapeURL(std::string_view s, bool keepReserved) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // These characters are kept in both modes. With keepReserved false "a&b=c" becomes
        // "a%26b%3Dc", so the value cannot add a parameter of its own; with it true the text
        // passes unchanged, while "a b" becomes "a%20b" in both modes.
        bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
        if (!keep && keepReserved) keep = std::string_view("!#$&*+,/:;=?@[]%").find(static_cast<char>(c)) !=
                                          std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits pick the first digit and the low four the second. Bytes are
            // encoded one at a time, so a character of several UTF-8 bytes becomes several %XX
            // groups.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A value at the start of a URL may not bring its own scheme unless it is a harmless one.
std::string filterURL(std::string_view s) {
    // A colon counts as the end of a scheme only when it comes before the first slash, question
    // mark or hash: "javascript:x" has a scheme and is refused, while "a/b:c" is a relative path
    // and passes.
    size_t end = s.find_first_of(":/?#");
    if (end != std::string_view::npos && s[end] == ':') {
        std::string scheme(s.substr(0, end));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
        if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::string("#") + kUnsafe;
    }
    return escapeURL(s, true);
}

// Style values: plain words, numbers, colours and lengths only.
std::string filterCSS(std::string_view s) {
    // One character outside the list rejects the whole value instead of being removed. "12px" and
    // "#ff0000" pass, while "url(x)" fails at its parenthesis.
    for (unsigned char c : s)
        if (!(std::isalnum(c) || std::string_view(" #%.,-_+").find(static_cast<char>(c)) != std::string_view::npos))
            return kUnsafe;
    return std::string(s);
}

// Keeps the kind of a value: numbers and booleans stay bare, markup and instants become strings,
// and nil ends as null. Lists and maps recurse, so nested page data arrives in script as one
// literal.
void writeJS(JsonWriter& w, const Value& v) {
    if (auto s = v.AsString()) return w.String(*s);
    if (auto n = v.AsInt()) return w.Int(*n);
    if (auto b = v.AsBool()) return w.Bool(*b);
    if (auto h = v.AsHtml()) return w.String(h->text);
    if (auto t = v.AsInstant()) return w.String(FormatRFC3339(*t));
    if (auto l = v.AsList()) {
        w.BeginArray();
        for (const Value& e : *l) writeJS(w, e);
        return w.EndArray();
    }
    if (auto m = v.AsMap()) {
        w.BeginObject();
        for (const auto& [k, e] : *m) {
            w.Key(k);
            writeJS(w, e);
        }
        return w.EndObject();
    }
    w.Null();
}

// A value in script becomes a JSON literal; quotes are escaped so that it
// also stays inside a quoted event-handler attribute.
std::string jsValue(const Value& v) {
    JsonWriter w;
    writeJS(w, v);
    std::string out;
    for (char c : w.Text()) {
        if (c == '\'') out += "\\u0027";
        else out += c;
    }
    return out;
}

// ---------------------------------------------------------------- HTML context

enum class Esc : uint8_t { Html, RcData, Attr, UrlFilter, UrlNorm, UrlQuery, CssAttr, Css, JsAttr, Js, Drop };

// The position in the HTML between two template nodes. Contexts are compared field by field when
// branches meet, so followMarkup resets the fields that no longer apply on leaving a tag, value or
// comment; a leftover value would make equal positions look different.
struct Ctx {
    enum State : uint8_t { Text, RcData, Script, Style, Comment, Tag, AttrName, AfterAttrName, BeforeValue, AttrValue };
    enum Attr : uint8_t { Normal, Url, Css, Js };
    // How far into a URL value the position lies. UrlMixed comes only from join, when one way is
    // further along than the other, and escaperFor then treats it as strictly as the start.
    enum UrlPart : uint8_t { UrlStart, UrlPath, UrlQuery, UrlMixed };
    enum Element : uint8_t { Plain, ScriptEl, StyleEl, TextareaEl, TitleEl };

    State state = Text;
    char quote = 0;  // in AttrValue: the quote, or 0 when unquoted
    Attr attr = Normal;
    UrlPart url = UrlStart;
    Element element = Plain;  // the element whose tag is open, or whose raw text runs

    bool operator==(const Ctx&) const = default;
};

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

Ctx::Attr attrKind(std::string name) {
    name = lowerASCII(name);
    // Drops a namespace prefix, so "xlink:href" is judged as "href".
    if (size_t colon = name.find(':'); colon != std::string::npos) name = name.substr(colon + 1);
    // Any name starting with "on" counts as an event handler, so its values are written as script
    // literals.
    if (name.starts_with("on")) return Ctx::Js;
    if (name == "style") return Ctx::Css;
    static const std::set<std::string, std::less<>> kURL = {"href",   "src",      "action",   "formaction",
                                                             "cite",   "poster",   "background", "icon",
                                                             "manifest", "codebase", "longdesc", "usemap",
                                                             "data",   "profile",  "srcset"};
    // The substring test also catches attributes of the page's own making, such as "data-url", and
    // treats them as URLs.
    if (kURL.count(name) || name.find("url") != std::string::npos || name.find("uri") != std::string::npos)
        return Ctx::Url;
    return Ctx::Normal;
}

// Names the elements whose content is not parsed as ordinary markup; the '>' of their start tag
// switches followMarkup to a raw state. Everything else is Plain.
Ctx::Element elementKind(std::string_view name) {
    std::string n = lowerASCII(name);
    if (n == "script") return Ctx::ScriptEl;
    if (n == "style") return Ctx::StyleEl;
    if (n == "textarea") return Ctx::TextareaEl;
    if (n == "title") return Ctx::TitleEl;
    return Ctx::Plain;
}

const char* closingTag(Ctx::Element e) {
    // The texts stop before the '>' so that an end tag with spaces before its bracket is found as
    // well. They are in lower case because findNoCase lowers only the text it searches.
    switch (e) {
    case Ctx::ScriptEl: return "</script";
    case Ctx::StyleEl: return "</style";
    case Ctx::TextareaEl: return "</textarea";
    case Ctx::TitleEl: return "</title";
    default: return "";
    }
}

size_t findNoCase(std::string_view hay, std::string_view needle, size_t from) {
    // The needle must already be in lower case. An empty one would match at once at from, so
    // callers pass the closing tag of an element that has one.
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + k])) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Follows the markup of a piece of literal text from context c.
Ctx followMarkup(Ctx c, std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    // Finds the end of a tag or attribute name. It returns from itself when the first character is
    // already a delimiter, which the Tag case below has to handle.
    auto readName = [&](size_t from) {
        size_t j = from;
        while (j < n && !isSpace(s[j]) && s[j] != '>' && s[j] != '/' && s[j] != '=' && s[j] != '"' && s[j] != '\'')
            ++j;
        return j;
    };
    // Each pass consumes input, changes the state or returns. A case that changes the state
    // without moving i hands the same character to the next state. The piece may begin in the
    // middle of a tag or value, because an action can split the markup anywhere.
    while (i < n) {
        switch (c.state) {
        case Ctx::Text: {
            size_t lt = s.find('<', i);
            if (lt == std::string_view::npos) return c;
            if (s.substr(lt).starts_with("<!--")) {
                c.state = Ctx::Comment;
                i = lt + 4;
            } else if (lt + 1 < n && std::isalpha(static_cast<unsigned char>(s[lt + 1]))) {
                size_t end = readName(lt + 1);
                c = Ctx{};
                c.state = Ctx::Tag;
                c.element = elementKind(s.substr(lt + 1, end - lt - 1));
                i = end;
            } else if (lt + 2 < n && s[lt + 1] == '/' && std::isalpha(static_cast<unsigned char>(s[lt + 2]))) {
                // The element is left Plain for an end tag, so its '>' leads back to ordinary text
                // and not into raw text.
                c = Ctx{};
                c.state = Ctx::Tag;
                i = readName(lt + 2);
            } else {
                // A '<' that starts neither a comment nor a tag, as in "a < b", is plain text; the
                // search goes on behind it.
                i = lt + 1;
            }
            break;
        }
        case Ctx::Comment: {
            size_t end = s.find("-->", i);
            if (end == std::string_view::npos) return c;
            c = Ctx{};
            i = end + 3;
            break;
        }
        case Ctx::Script:
        case Ctx::Style:
        case Ctx::RcData: {
            size_t end = findNoCase(s, closingTag(c.element), i);
            if (end == std::string_view::npos) return c;
            // Resumes behind the name of the end tag with a fresh context in the Tag state. The
            // element is Plain again, so the coming '>' returns to Text.
            i = end + std::string_view(closingTag(c.element)).size();
            c = Ctx{};
            c.state = Ctx::Tag;
            break;
        }
        case Ctx::Tag: {
            if (isSpace(s[i]) || s[i] == '/') {
                ++i;
            } else if (s[i] == '>') {
                ++i;
                // The element is saved before the reset and put back afterwards, because the raw
                // states need it to know which end tag they wait for. For a Plain element the
                // result is the default context.
                Ctx::Element e = c.element;
                c = Ctx{};
                if (e == Ctx::ScriptEl) c.state = Ctx::Script;
                else if (e == Ctx::StyleEl) c.state = Ctx::Style;
                else if (e == Ctx::TextareaEl || e == Ctx::TitleEl) c.state = Ctx::RcData;
                c.element = e;
            } else {
                size_t end = readName(i);
                // Guarantees progress: with an empty name a stray quote would send the loop from
                // Tag to AfterAttrName and back for ever on the same character.
                if (end == i) end = i + 1;  // a stray quote or '='
                c.attr = attrKind(std::string(s.substr(i, end - i)));
                c.state = Ctx::AfterAttrName;
                i = end;
            }
            break;
        }
        case Ctx::AttrName:
        case Ctx::AfterAttrName: {
            if (isSpace(s[i])) {
                ++i;
            } else if (s[i] == '=') {
                c.state = Ctx::BeforeValue;
                ++i;
            } else {
                // The attribute had no value. The character is not consumed, so the Tag case reads
                // it again as the end of the tag or the start of the next attribute.
                c.state = Ctx::Tag;
                c.attr = Ctx::Normal;
            }
            break;
        }
        case Ctx::BeforeValue: {
            if (isSpace(s[i])) {
                ++i;
            } else if (s[i] == '"' || s[i] == '\'') {
                c.state = Ctx::AttrValue;
                c.quote = s[i];
                c.url = Ctx::UrlStart;
                ++i;
            } else if (s[i] == '>') {
                c.state = Ctx::Tag;
            } else {
                // The first character of an unquoted value is part of the value, so i stays where
                // it is, unlike with an opening quote.
                c.state = Ctx::AttrValue;
                c.quote = 0;
                c.url = Ctx::UrlStart;
            }
            break;
        }
        case Ctx::AttrValue: {
            // A quoted value ends at its own quote character, an unquoted one at white space or
            // '>'.
            size_t end = c.quote ? s.find(c.quote, i) : s.find_first_of(" \t\r\n\f>", i);
            std::string_view value = s.substr(i, end == std::string_view::npos ? n - i : end - i);
            // Tracks the URL position across pieces: "/u/" gives UrlPath and "/s?id=" gives
            // UrlQuery. Once in the query the position stays there, and an empty piece changes
            // nothing, so an action right behind the opening quote is still at the start.
            if (c.attr == Ctx::Url && !value.empty()) {
                if (value.find_first_of("?#") != std::string_view::npos) c.url = Ctx::UrlQuery;
                else if (c.url != Ctx::UrlQuery) c.url = Ctx::UrlPath;
            }
            // The value continues in the next node. Returning with the quote, attribute kind and
            // URL position intact is what lets a following action get the right escaper.
            if (end == std::string_view::npos) return c;
            // A closing quote is consumed, but the delimiter of an unquoted value is left for the
            // Tag case, since it may be the '>' that ends the tag.
            i = c.quote ? end + 1 : end;
            c.state = Ctx::Tag;
            c.quote = 0;
            c.attr = Ctx::Normal;
            c.url = Ctx::UrlStart;
            break;
        }
        }
    }
    return c;
}

// Two ways through a template must meet in one context; URL positions that
// differ join to "maybe at the start".
std::optional<Ctx> join(Ctx a, Ctx b) {
    // A bare attribute name ({{if .On}} selected{{end}}) leaves the tag open like no attribute at all.
    for (Ctx* c : {&a, &b}) {
        if (c->state == Ctx::AfterAttrName || c->state == Ctx::AttrName) {
            c->state = Ctx::Tag;
            c->attr = Ctx::Normal;
        }
    }
    if (a == b) return a;
    Ctx x = a, y = b;
    // With the URL parts made equal, the comparison below asks whether everything else agrees. If
    // one branch writes "/a" and the other nothing, UrlPath and UrlStart join to UrlMixed;
    // contexts that differ elsewhere have no join.
    x.url = y.url = Ctx::UrlMixed;
    if (x == y && a.state == Ctx::AttrValue && a.attr == Ctx::Url) return x;
    return std::nullopt;
}

// ---------------------------------------------------------------- parse tree

enum class Builtin : uint8_t { None, Eq, Ne, Lt, Le, Gt, Ge, Not, And, Or, Len };

Builtin builtinByName(std::string_view n) {
    static const std::map<std::string_view, Builtin> kBuiltins = {
        {"eq", Builtin::Eq}, {"ne", Builtin::Ne}, {"lt", Builtin::Lt},   {"le", Builtin::Le},
        {"gt", Builtin::Gt}, {"ge", Builtin::Ge}, {"not", Builtin::Not}, {"and", Builtin::And},
        {"or", Builtin::Or}, {"len", Builtin::Len}};
    auto it = kBuiltins.find(n);
    return it == kBuiltins.end() ? Builtin::None : it->second;
}

// One expression of an action; kind decides which of the other fields count. Arguments nest as
// further expressions, so a parenthesised call is simply an argument of kind Call.
struct Expr {
    enum Kind : uint8_t { Field, Literal, Call } kind = Literal;
    bool root = false;              // Field: starts at $ rather than at the dot
    std::vector<std::string> path;  // Field: the names after the dot ({} is the dot itself)
    Value literal;                  // Literal
    std::string func;               // Call
    Builtin builtin = Builtin::None;
    // Points into the caller's function map, and is null for a builtin. The map must therefore
    // outlive the template and keep its entries.
    const Func* fn = nullptr;
    std::vector<Expr> args;
};

// Declared ahead because a node holds lists of nodes; std::vector accepts an element type that is
// completed later.
struct Node;
using NodeList = std::vector<Node>;

// The parser builds nodes by position, as in Node{kind, line, text}, so the order of the first
// three fields must stay as it is.
struct Node {
    enum Kind : uint8_t { Text, Output, If, Range, With, Call } kind = Text;
    int line = 0;
    std::string text;  // Text: the literal; Call: the template's name
    Expr expr;
    bool hasExpr = false;
    NodeList body, elseBody;
    // Set by the escaping pass on Output nodes and read by Exec when it prints the value.
    Esc esc = Esc::Html;
};

}  // namespace

// The parsed template: the parser fills it, the escaping pass writes the escapers into its nodes,
// and execution reads it through a const reference.
struct Template::Impl {
    std::string name;
    NodeList root;
    std::map<std::string, NodeList, std::less<>> defines;
    const FuncMap* funcs = nullptr;
};

namespace {

// ---------------------------------------------------------------- lexer

struct Item {
    enum Kind : uint8_t { Text, Action } kind;
    std::string text;
    int line;
};

// One word of an action. The text is kept for numbers and parentheses too, because the error
// messages of the parser quote it.
struct Token {
    enum Kind : uint8_t { Ident, Field, Var, String, Number, LParen, RParen } kind;
    std::string text;  // Ident: the name; Field/Var: the path after the dot; String: decoded
    int64_t number = 0;
};

Result<std::vector<Item>> lex(std::string_view text) {
    std::vector<Item> items;
    int line = 1;
    size_t pos = 0;
    // Carries the trim mark of one action over to the literal behind it. It is cleared after that
    // literal even when the literal is empty, so it does not reach past the next action.
    bool trimNext = false;
    auto countLines = [](std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); };
    while (pos < text.size()) {
        size_t open = text.find("{{", pos);
        std::string_view literal = text.substr(pos, open == std::string_view::npos ? text.npos : open - pos);
        const int literalLine = line;
        // Lines are counted before trimming, so newlines that a trim mark removes still count and
        // later error messages name the right line.
        line += countLines(literal);
        if (trimNext) {
            while (!literal.empty() && isSpace(literal.front())) literal.remove_prefix(1);
            trimNext = false;
        }
        // The dash is a trim mark only with white space behind it; otherwise it belongs to the
        // content, so {{-3}} prints the number -3.
        bool trimBefore = open != std::string_view::npos && open + 3 < text.size() && text[open + 2] == '-' &&
                          isSpace(text[open + 3]);
        if (trimBefore)
            while (!literal.empty() && isSpace(literal.back())) literal.remove_suffix(1);
        if (!literal.empty()) items.push_back({Item::Text, std::string(literal), literalLine});
        if (open == std::string_view::npos) break;

        size_t i = open + (trimBefore ? 3 : 2);
        // Find the closing braces, skipping quoted strings and comments.
        size_t close = std::string_view::npos;
        // Braces inside strings or comments do not end the action, so {{"}}"}} is one action. An
        // unclosed string or comment runs to the end of the text and is reported as an unclosed
        // action.
        while (i + 1 < text.size()) {
            char c = text[i];
            if (c == '"' || c == '`') {
                size_t j = i + 1;
                while (j < text.size() && text[j] != c) j += (c == '"' && text[j] == '\\') ? 2 : 1;
                i = j + 1;
                continue;
            }
            if (c == '/' && text[i + 1] == '*') {
                size_t end = text.find("*/", i + 2);
                if (end == std::string_view::npos) break;
                i = end + 2;
                continue;
            }
            if (c == '}' && text[i + 1] == '}') {
                close = i;
                break;
            }
            ++i;
        }
        if (close == std::string_view::npos) return Fail("line {}: unclosed action", line);
        std::string_view content = text.substr(open + (trimBefore ? 3 : 2), close - open - (trimBefore ? 3 : 2));
        // The closing trim mark needs white space before it. For "{{- if .On -}}" the content is "
        // if .On -" after the opening mark is cut, and " if .On " after this step.
        if (content.size() >= 2 && content.back() == '-' && isSpace(content[content.size() - 2])) {
            content.remove_suffix(1);
            trimNext = true;
        }
        items.push_back({Item::Action, std::string(content), line});
        // Counted after the item is stored, so an action over several lines carries the line where
        // it begins.
        line += countLines(text.substr(open, close + 2 - open));
        pos = close + 2;
    }
    return items;
}

Result<std::vector<Token>> tokenize(std::string_view s, int line) {
    std::vector<Token> out;
    size_t i = 0;
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto readPath = [&](size_t from) {
        // ".A.B" -> "A.B"; "." -> ""
        size_t j = from;
        while (j < s.size() && (isNameChar(s[j]) || s[j] == '.')) ++j;
        return j;
    };
    while (i < s.size()) {
        char c = s[i];
        if (isSpace(c)) {
            ++i;
        } else if (c == '(') {
            out.push_back({Token::LParen, "("});
            ++i;
        } else if (c == ')') {
            out.push_back({Token::RParen, ")"});
            ++i;
        } else if (c == '.') {
            // A lone dot gives an empty path, which means the current value itself.
            size_t end = readPath(i + 1);
            out.push_back({Token::Field, std::string(s.substr(i + 1, end - i - 1))});
            i = end;
        } else if (c == '$') {
            size_t end = i + 1;
            // "$" alone gives an empty path, the page data itself; "$.User.Name" gives "User.Name"
            // once the dot is cut off below.
            if (end < s.size() && s[end] == '.') end = readPath(end + 1);
            std::string_view p = s.substr(i + 1, end - i - 1);
            if (p.starts_with('.')) p.remove_prefix(1);
            out.push_back({Token::Var, std::string(p)});
            i = end;
        } else if (c == '"') {
            std::string value;
            size_t j = i + 1;
            for (; j < s.size() && s[j] != '"'; ++j) {
                if (s[j] == '\\' && j + 1 < s.size()) {
                    char e = s[++j];
                    // \n and \t become the control characters; any other escaped character stands
                    // for itself, which covers \" and \\.
                    value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    value += s[j];
                }
            }
            if (j >= s.size()) return Fail("line {}: unterminated string", line);
            out.push_back({Token::String, std::move(value)});
            i = j + 1;
        } else if (c == '`') {
            size_t end = s.find('`', i + 1);
            if (end == std::string_view::npos) return Fail("line {}: unterminated raw string", line);
            out.push_back({Token::String, std::string(s.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // Starts behind the first character, which is a digit or the minus sign already
            // checked above.
            size_t j = i + 1;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            Token t{Token::Number, std::string(s.substr(i, j - i))};
            auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), t.number);
            // Also rejects digits that do not fit into 64 bits: 9223372036854775808 is a bad
            // number and does not wrap around.
            if (ec != std::errc() || end != t.text.data() + t.text.size())
                return Fail("line {}: bad number {}", line, t.text);
            out.push_back(std::move(t));
            i = j;
        } else if (isNameChar(c)) {
            size_t j = i;
            while (j < s.size() && isNameChar(s[j])) ++j;
            out.push_back({Token::Ident, std::string(s.substr(i, j - i))});
            i = j;
        } else {
            return Fail("line {}: unexpected \"{}\" in action", line, std::string(1, c));
        }
    }
    return out;
}

std::vector<std::string> splitPath(const std::string& p) {
    std::vector<std::string> out;
    size_t start = 0;
    // An empty path yields no names, so evaluation returns the starting value unchanged; "A.B"
    // yields "A" and "B".
    while (start < p.size()) {
        size_t dot = p.find('.', start);
        out.push_back(p.substr(start, dot == std::string::npos ? p.npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

// ---------------------------------------------------------------- parser

class Parser {
public:
    Parser(Template::Impl& impl, std::vector<Item> items) : impl_(impl), items_(std::move(items)) {}

    Status run() {
        std::string stop;
        TRY(parseList(impl_.root, stop, /*topLevel=*/true));
        // A stop left over at the top level is an end or else without an open block. The doubled
        // braces are format escapes; the message shows {{end}}.
        if (!stop.empty()) return Fail("line {}: unexpected {{{{{}}}}}", line_, stop);
        return Ok();
    }

private:
    // Parses nodes until {{end}}, {{else}} or {{else if ...}} (named in stop,
    // with the else-if condition in elseIf) or the end of the text (stop empty).
    Status parseList(NodeList& out, std::string& stop, bool topLevel = false, Expr* elseIf = nullptr) {
        while (pos_ < items_.size()) {
            // pos_ is shared by the recursive calls: a nested parseList takes the items up to its
            // own stop, and the outer loop goes on right behind them.
            const Item& item = items_[pos_++];
            line_ = item.line;
            if (item.kind == Item::Text) {
                out.push_back(Node{Node::Text, item.line, item.text});
                continue;
            }
            std::string_view content = item.text;
            while (!content.empty() && isSpace(content.front())) content.remove_prefix(1);
            while (!content.empty() && isSpace(content.back())) content.remove_suffix(1);
            if (content.starts_with("/*")) continue;  // a comment
            auto tokens = TRY(tokenize(content, item.line));
            if (tokens.empty()) return Fail("line {}: empty action", item.line);
            const Token& first = tokens[0];
            // Only a bare word can be a keyword, so {{"end"}} prints the text "end" and closes
            // nothing.
            const std::string keyword = first.kind == Token::Ident ? first.text : "";
            if (keyword == "end") {
                if (tokens.size() != 1) return Fail("line {}: unexpected text after end", item.line);
                stop = "end";
                return Ok();
            }
            if (keyword == "else") {
                if (tokens.size() == 1) {
                    stop = "else";
                    return Ok();
                }
                // The caller passes elseIf only for an if block, so an else if in range, with,
                // define or at the top level is refused here.
                if (tokens[1].kind != Token::Ident || tokens[1].text != "if" || !elseIf)
                    return Fail("line {}: unexpected {{{{{}}}}}", item.line, content);
                size_t i = 2;
                *elseIf = TRY(parseCommand(tokens, i, item.line));
                TRY(expectEnd(tokens, i, item.line));
                stop = "else if";
                return Ok();
            }
            if (keyword == "if" || keyword == "range" || keyword == "with") {
                Node node{keyword == "if" ? Node::If : keyword == "range" ? Node::Range : Node::With, item.line};
                size_t i = 1;
                node.expr = TRY(parseCommand(tokens, i, item.line));
                TRY(expectEnd(tokens, i, item.line));
                TRY(parseBranches(node));
                out.push_back(std::move(node));
                continue;
            }
            if (keyword == "define") {
                if (!topLevel) return Fail("line {}: define inside a block", item.line);
                if (tokens.size() != 2 || tokens[1].kind != Token::String)
                    return Fail("line {}: define needs a quoted name", item.line);
                if (impl_.defines.count(tokens[1].text))
                    return Fail("line {}: template \"{}\" defined twice", item.line, tokens[1].text);
                NodeList body;
                std::string inner;
                // Parsed without topLevel, so a define inside another one is refused. The body is
                // stored under its name and leaves no node where it was written.
                TRY(parseList(body, inner));
                if (inner != "end") return Fail("line {}: define without end", item.line);
                impl_.defines[tokens[1].text] = std::move(body);
                continue;
            }
            if (keyword == "template") {
                if (tokens.size() < 2 || tokens[1].kind != Token::String)
                    return Fail("line {}: template needs a quoted name", item.line);
                // The name is not looked up yet. The escaping pass resolves it after the whole
                // text is parsed, so a template may be called before the place where it is
                // defined.
                Node node{Node::Call, item.line, tokens[1].text};
                if (tokens.size() > 2) {
                    size_t i = 2;
                    node.expr = TRY(parseCommand(tokens, i, item.line));
                    // Without an argument the called template runs with nil as its dot, not with
                    // the caller's value.
                    node.hasExpr = true;
                    TRY(expectEnd(tokens, i, item.line));
                }
                out.push_back(std::move(node));
                continue;
            }
            Node node{Node::Output, item.line};
            size_t i = 0;
            node.expr = TRY(parseCommand(tokens, i, item.line));
            TRY(expectEnd(tokens, i, item.line));
            out.push_back(std::move(node));
        }
        // An empty stop tells the caller that the text ended; this is right for the top level,
        // while blocks and defines turn it into an error.
        stop.clear();
        return Ok();
    }

    Status parseBranches(Node& node) {
        const int line = node.line;
        std::string stop;
        Expr elseIf;
        TRY(parseList(node.body, stop, false, node.kind == Node::If ? &elseIf : nullptr));
        // {{else if X}} is an if nested in the else branch that shares the {{end}}.
        auto nestElseIf = [&]() -> Status {
            // For {{if A}}x{{else if B}}y{{else}}z{{end}} the else branch of A holds one node, an
            // if on B with y and z. The recursive call consumes the single {{end}}, so the caller
            // returns at once and does not look for another.
            Node inner{Node::If, line_};
            inner.expr = std::move(elseIf);
            TRY(parseBranches(inner));
            node.elseBody.push_back(std::move(inner));
            return Ok();
        };
        if (stop == "else if") return nestElseIf();
        if (stop == "else") {
            TRY(parseList(node.elseBody, stop, false, node.kind == Node::If ? &elseIf : nullptr));
            if (stop == "else if") return nestElseIf();
        }
        if (stop != "end") return Fail("line {}: block without end", line);
        return Ok();
    }

    Status expectEnd(const std::vector<Token>& tokens, size_t i, int line) {
        // parseCommand stops after one operand or at a closing parenthesis, so leftovers such as
        // the second field in {{.A .B}} surface here.
        if (i != tokens.size()) return Fail("line {}: unexpected \"{}\" in action", line, tokens[i].text);
        return Ok();
    }

    Result<Expr> parseFunc(const std::string& name, int line) {
        Expr e;
        e.kind = Expr::Call;
        e.func = name;
        // Builtins are looked up first, so an entry of the same name in the function map is not
        // reached. Unknown names fail while parsing, not when the page is rendered.
        e.builtin = builtinByName(name);
        if (e.builtin == Builtin::None) {
            if (!impl_.funcs) return Fail("line {}: function \"{}\" not defined", line, name);
            auto it = impl_.funcs->find(name);
            if (it == impl_.funcs->end()) return Fail("line {}: function \"{}\" not defined", line, name);
            e.fn = &it->second;
        }
        return e;
    }

    // A function with its arguments up to the end or a closing parenthesis, or one operand.
    Result<Expr> parseCommand(const std::vector<Token>& t, size_t& i, int line) {
        if (i >= t.size()) return Fail("line {}: missing value", line);
        // true and false are read as words but are literals, so they go to parseOperand below.
        if (t[i].kind == Token::Ident && t[i].text != "true" && t[i].text != "false") {
            // Takes every following operand as an argument. A call with arguments of its own needs
            // parentheses, as in {{and .On (gt .N 0)}}, because a bare name in argument position
            // is called without any.
            Expr call = TRY(parseFunc(t[i++].text, line));
            while (i < t.size() && t[i].kind != Token::RParen) call.args.push_back(TRY(parseOperand(t, i, line)));
            return call;
        }
        Expr e = TRY(parseOperand(t, i, line));
        return e;
    }

    Result<Expr> parseOperand(const std::vector<Token>& t, size_t& i, int line) {
        // The index must lie inside the tokens; parseCommand checks this before each call.
        const Token& tok = t[i++];
        Expr e;
        switch (tok.kind) {
        case Token::Field:
        case Token::Var:
            e.kind = Expr::Field;
            e.root = tok.kind == Token::Var;
            e.path = splitPath(tok.text);
            return e;
        case Token::String: e.literal = Value(tok.text); return e;
        case Token::Number: e.literal = Value(tok.number); return e;
        case Token::Ident:
            if (tok.text == "true" || tok.text == "false") {
                e.literal = Value(tok.text == "true");
                return e;
            }
            return parseFunc(tok.text, line);  // a function without arguments
        case Token::LParen: {
            // The inner command stops in front of the closing parenthesis without consuming it, so
            // it is checked and skipped here.
            Expr inner = TRY(parseCommand(t, i, line));
            if (i >= t.size() || t[i].kind != Token::RParen) return Fail("line {}: unclosed parenthesis", line);
            ++i;
            return inner;
        }
        case Token::RParen: break;
        }
        return Fail("line {}: unexpected \"{}\"", line, tok.text);
    }

    Template::Impl& impl_;
    std::vector<Item> items_;
    size_t pos_ = 0;
    int line_ = 1;
};

// ---------------------------------------------------------------- escaping pass

class Escaper {
public:
    explicit Escaper(Template::Impl& impl) : impl_(impl) {}

    Status run() {
        // The walk starts in plain text and enters a define only through a call, in the context of
        // that call. It must run after parsing, when all defines are known.
        Ctx end = TRY(list(impl_.root, Ctx{}));
        (void)end;  // a page may end anywhere; the body closes what it opens
        return Ok();
    }

private:
    Result<Ctx> list(NodeList& nodes, Ctx c) {
        // The end context of one node is the start context of the next.
        for (Node& n : nodes) c = TRY(node(n, c));
        return c;
    }

    Result<Ctx> node(Node& n, Ctx c) {
        switch (n.kind) {
        case Node::Text: return followMarkup(c, n.text);
        case Node::Output: {
            // The escaper is settled once per node while parsing and stored in it, so execution
            // does not have to follow the HTML again.
            n.esc = TRY(escaperFor(c, n.line));
            if (c.state == Ctx::AttrValue && c.attr == Ctx::Url && c.url != Ctx::UrlQuery) c.url = Ctx::UrlPath;
            return c;
        }
        case Node::If:
        case Node::With: {
            // Both branches start from the same context. A missing else branch leaves it
            // unchanged, so a body that opens an attribute value without closing it cannot be
            // joined and is refused.
            Ctx a = TRY(list(n.body, c));
            Ctx b = TRY(list(n.elseBody, c));
            auto j = join(a, b);
            if (!j) return Fail("line {}: the branches of this block end in different HTML contexts", n.line);
            return *j;
        }
        case Node::Range: {
            // The body may run any number of times, so the context after it must also fit its own
            // beginning and the case of no items.
            Ctx a = TRY(list(n.body, c));
            auto start = join(c, a);
            if (!start) return Fail("line {}: the range body ends in another HTML context than it starts", n.line);
            if (!(*start == c)) {
                // Later rounds may enter the body at another URL position than the first. The
                // second walk replaces the stored escapers with ones for the joined context: from
                // UrlPath, a body that adds "?" joins to UrlMixed, and its actions change from
                // UrlNorm to UrlFilter.
                a = TRY(list(n.body, *start));
                if (!join(*start, a)) return Fail("line {}: the range body changes the HTML context", n.line);
            }
            // The else branch runs only when there are no items, so it starts from the context
            // before the range.
            Ctx b = TRY(list(n.elseBody, c));
            auto j = join(*start, b);
            if (!j) return Fail("line {}: the branches of this block end in different HTML contexts", n.line);
            return *j;
        }
        case Node::Call: {
            auto it = impl_.defines.find(n.text);
            if (it == impl_.defines.end()) return Fail("line {}: no such template \"{}\"", n.line, n.text);
            // A node stores a single escaper, so a define can serve only one starting context;
            // each further call must begin in the same one and takes over the end context found
            // before.
            if (auto done = seen_.find(n.text); done != seen_.end()) {
                if (!(done->second.first == c))
                    return Fail("line {}: template \"{}\" called in another HTML context", n.line, n.text);
                return done->second.second;
            }
            // Must be stored before the body is walked, or a template that calls itself would be
            // followed without end.
            seen_[n.text] = {c, c};  // a recursive call assumes the context is kept
            Ctx end = TRY(list(it->second, c));
            seen_[n.text] = {c, end};
            return end;
        }
        }
        return c;
    }

    Result<Esc> escaperFor(const Ctx& c, int line) {
        switch (c.state) {
        case Ctx::Text: return Esc::Html;
        case Ctx::RcData: return Esc::RcData;
        case Ctx::Script: return Esc::Js;
        case Ctx::Style: return Esc::Css;
        case Ctx::Comment: return Esc::Drop;
        case Ctx::AttrValue:
            if (c.quote == 0) return Fail("line {}: action in an unquoted attribute value", line);
            switch (c.attr) {
            case Ctx::Normal: return Esc::Attr;
            case Ctx::Css: return Esc::CssAttr;
            case Ctx::Js: return Esc::JsAttr;
            case Ctx::Url:
                if (c.url == Ctx::UrlQuery) return Esc::UrlQuery;
                if (c.url == Ctx::UrlPath) return Esc::UrlNorm;
                // UrlStart and UrlMixed both land here, since in either case the value may be the
                // beginning of the URL and needs its scheme checked.
                return Esc::UrlFilter;
            }
            break;
        default: break;
        }
        // Reached for {{.X}} among the attributes and also directly behind "href=", where the
        // value has not begun. The unquoted case above needs literal text first, as in
        // "href=a{{.X}}".
        return Fail("line {}: action inside a tag, outside any quoted attribute value", line);
    }

    Template::Impl& impl_;
    // For each define called so far, the context it starts in and the one it ends in.
    std::map<std::string, std::pair<Ctx, Ctx>> seen_;
};

// ---------------------------------------------------------------- execution

constexpr int kMaxCallDepth = 100;

class Exec {
public:
    // Keeps references to the template, the output and the page data, so all three must outlive
    // this object.
    Exec(const Template::Impl& impl, std::string& out, const Value& root) : impl_(impl), out_(out), root_(root) {}

    Status list(const NodeList& nodes, const Value& dot) {
        // The first error ends the run; text written before it stays in the output.
        for (const Node& n : nodes) TRY(node(n, dot));
        return Ok();
    }

private:
    Status node(const Node& n, const Value& dot) {
        switch (n.kind) {
        case Node::Text: out_ += n.text; return Ok();
        case Node::Output: {
            Value v = TRY(eval(n.expr, dot, n.line));
            return emit(v, n.esc, n.line);
        }
        case Node::If: {
            Value v = TRY(eval(n.expr, dot, n.line));
            return list(v.Truthy() ? n.body : n.elseBody, dot);
        }
        case Node::With: {
            Value v = TRY(eval(n.expr, dot, n.line));
            // Only the chosen body sees the tested value as its dot; the else branch keeps the
            // surrounding one.
            return v.Truthy() ? list(n.body, v) : list(n.elseBody, dot);
        }
        case Node::Range: {
            Value v = TRY(eval(n.expr, dot, n.line));
            // Nil counts as an empty list, so a field missing from the page data shows the else
            // branch, while any other value that is not a list is an error.
            if (v.IsNil()) return list(n.elseBody, dot);
            // Borrowed from v, which has to stay alive until the loop below is done.
            const List* items = v.AsList();
            if (!items) return fail(n.line, "range over a value that is not a list");
            if (items->empty()) return list(n.elseBody, dot);
            for (const Value& item : *items) TRY(list(n.body, item));
            return Ok();
        }
        case Node::Call: {
            auto it = impl_.defines.find(n.text);
            if (it == impl_.defines.end()) return fail(n.line, fmt::format("no such template \"{}\"", n.text));
            // Bounds templates that call themselves, directly or in a circle: the 101st nested
            // call fails instead of exhausting the stack.
            if (++depth_ > kMaxCallDepth) return fail(n.line, "templates call each other too deeply");
            // Evaluated with the caller's dot. Inside the called template the argument is the dot,
            // while $ still means the page data.
            Value arg = n.hasExpr ? TRY(eval(n.expr, dot, n.line)) : Value();
            Status s = list(it->second, arg);
            --depth_;
            return s;
        }
        }
        return Ok();
    }

    Status emit(const Value& v, Esc esc, int line) {
        if (v.AsList() || v.AsMap()) {
            if (esc != Esc::Js && esc != Esc::JsAttr) return fail(line, "cannot print a list or map");
        }
        switch (esc) {
        case Esc::Html:
            // Markup passes unchanged only in element text. In every other context it is escaped
            // like ordinary text, because tags that are fine between elements would break an
            // attribute or a title.
            if (auto h = v.AsHtml()) out_ += h->text;
            else out_ += EscapeHTML(ValueText(v));
            break;
        case Esc::RcData:
        case Esc::Attr: out_ += EscapeHTML(ValueText(v)); break;
        // Two layers in this order: first the rules of the URL, then those of the attribute around
        // it. "/a?x=1&y=2" passes the filter and is written as "/a?x=1&amp;y=2".
        case Esc::UrlFilter: out_ += EscapeHTML(filterURL(ValueText(v))); break;
        case Esc::UrlNorm: out_ += EscapeHTML(escapeURL(ValueText(v), true)); break;
        case Esc::UrlQuery: out_ += EscapeHTML(escapeURL(ValueText(v), false)); break;
        case Esc::CssAttr: out_ += EscapeHTML(filterCSS(ValueText(v))); break;
        case Esc::Css: out_ += filterCSS(ValueText(v)); break;
        // The double quotes of the JSON text become &#34;, which the browser turns back before it
        // runs the handler.
        case Esc::JsAttr: out_ += EscapeHTML(jsValue(v)); break;
        case Esc::Js: {
            // Inside a script element "</" must not appear; JSON already escapes < and >.
            out_ += jsValue(v);
            break;
        }
        // A value inside an HTML comment is evaluated, so its errors still show, but nothing is
        // written.
        case Esc::Drop: break;
        }
        return Ok();
    }

    Result<Value> eval(const Expr& e, const Value& dot, int line) {
        switch (e.kind) {
        case Expr::Literal: return e.literal;
        case Expr::Field: {
            Value v = e.root ? root_ : dot;
            for (const std::string& name : e.path) {
                // A missing step makes the rest of the path nil, so .User.Name is nil without a
                // User. Reading a field of a text or number is an error.
                if (v.IsNil()) return Value();
                const Map* m = v.AsMap();
                if (!m) return std::unexpected(failError(line, fmt::format("can't read field {} of a non-map", name)));
                auto it = m->find(name);
                // The conditional makes its own copy before v is overwritten; this matters because
                // v may hold the last reference to the map that the iterator points into.
                v = it == m->end() ? Value() : it->second;
            }
            return v;
        }
        case Expr::Call: return call(e, dot, line);
        }
        return Value();
    }

    Result<Value> call(const Expr& e, const Value& dot, int line) {
        // Handled before the arguments are evaluated, so that evaluation can stop early and a
        // later argument with an error does no harm once the result is settled.
        if (e.builtin == Builtin::And || e.builtin == Builtin::Or) {
            if (e.args.empty()) return std::unexpected(failError(line, e.func + " needs arguments"));
            Value v;
            for (const Expr& a : e.args) {
                v = TRY(eval(a, dot, line));
                // "and" stops at the first falsy value and "or" at the first truthy one. The
                // result is that value itself, not a boolean, so {{or .Title "Untitled"}} prints a
                // default.
                if (v.Truthy() != (e.builtin == Builtin::And)) break;
            }
            return v;
        }
        std::vector<Value> args;
        args.reserve(e.args.size());
        for (const Expr& a : e.args) args.push_back(TRY(eval(a, dot, line)));
        if (e.fn) {
            auto r = (*e.fn)(args);
            // Adds the function's name and the place in the template to the error that the
            // function gave.
            if (!r) return std::unexpected(failError(line, fmt::format("{}: {}", e.func, r.error().message())));
            return r;
        }
        auto need = [&](size_t n) -> Status {
            if (args.size() != n) return fail(line, fmt::format("{} needs {} arguments", e.func, n));
            return Ok();
        };
        switch (e.builtin) {
        case Builtin::Not: TRY(need(1)); return Value(!args[0].Truthy());
        case Builtin::Len: {
            TRY(need(1));
            if (auto l = args[0].AsList()) return Value(l->size());
            if (auto m = args[0].AsMap()) return Value(m->size());
            // The length of a text is its number of bytes, so a character of several UTF-8 bytes
            // counts more than once.
            if (auto s = args[0].AsString()) return Value(s->size());
            if (args[0].IsNil()) return Value(0);
            return std::unexpected(failError(line, "len of a value without length"));
        }
        case Builtin::Eq:
            // The first argument is compared with each of the others and one match is enough: {{eq
            // .P "1d" "1w"}} is true for either period.
            if (args.size() < 2) return std::unexpected(failError(line, "eq needs two arguments"));
            for (size_t i = 1; i < args.size(); ++i)
                if (args[0].Equals(args[i])) return Value(true);
            return Value(false);
        case Builtin::Ne: TRY(need(2)); return Value(!args[0].Equals(args[1]));
        case Builtin::Lt:
        case Builtin::Le:
        case Builtin::Gt:
        case Builtin::Ge: {
            TRY(need(2));
            int cmp = 0;
            // Both sides must be numbers or both texts. Nil is neither, so {{lt .N 3}} fails when
            // N is missing, unlike eq, which accepts nil.
            if (args[0].AsInt() && args[1].AsInt()) {
                // Gives -1, 1 or 0; the second comparison is a boolean used as a number.
                cmp = *args[0].AsInt() < *args[1].AsInt() ? -1 : *args[0].AsInt() > *args[1].AsInt();
            } else if (args[0].AsString() && args[1].AsString()) {
                cmp = args[0].AsString()->compare(*args[1].AsString());
            } else {
                return std::unexpected(failError(line, e.func + " compares numbers or texts of one kind"));
            }
            switch (e.builtin) {
            case Builtin::Lt: return Value(cmp < 0);
            case Builtin::Le: return Value(cmp <= 0);
            case Builtin::Gt: return Value(cmp > 0);
            default: return Value(cmp >= 0);
            }
        }
        default: break;
        }
        return std::unexpected(failError(line, "unknown function " + e.func));
    }

    Error failError(int line, std::string_view msg) const {
        // The message names the template and the line of the action, as in "template: page:12: eq
        // needs two arguments".
        return Error(fmt::format("template: {}:{}: {}", impl_.name, line, msg));
    }
    Status fail(int line, std::string_view msg) const { return std::unexpected(failError(line, msg)); }

    const Template::Impl& impl_;
    std::string& out_;
    const Value& root_;
    int depth_ = 0;
};

}  // namespace

Result<Template> Template::Parse(std::string_view name, std::string_view text, const FuncMap* funcs) {
    // The functions are kept as a pointer and not copied, so funcs must stay alive as long as the
    // template is in use; null is allowed and leaves just the builtins.
    auto impl = std::make_shared<Impl>();
    impl->name = std::string(name);
    impl->funcs = funcs;
    auto wrap = [&](const Error& e) { return Wrapped(fmt::format("template: {}", name), e); };
    auto items = lex(text);
    if (!items) return wrap(items.error());
    Parser parser(*impl, std::move(*items));
    if (auto s = parser.run(); !s) return wrap(s.error());
    // A template reaches the caller only after this pass succeeds, so an action in an impossible
    // place is reported when the template is loaded and not when a page is served.
    Escaper escaper(*impl);
    if (auto s = escaper.run(); !s) return wrap(s.error());
    Template t;
    t.impl_ = std::move(impl);
    return t;
}

Status Template::Execute(std::string& out, const Value& data) const {
    // A default-made template has no parsed content and gives an error instead of an empty page.
    if (!impl_) return Fail("template: not parsed");
    Exec exec(*impl_, out, data);
    // The page data serves twice, as $ throughout the run and as the first dot. Output is appended
    // to out, so text already there is kept.
    return exec.list(impl_->root, data);
}

}  // namespace sonarik::web
