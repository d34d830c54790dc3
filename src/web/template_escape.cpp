// The escapers, and the pass that follows the HTML around every action to
// choose its escaper: a value is escaped for the place it stands in, and an
// action where no value can stand safely is refused when the template is parsed.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "base/percent.h"
#include "web/template_internal.h"

namespace sonarik::web {

std::string EscapeHTML(std::string_view s) {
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

namespace detail {

namespace {

constexpr const char* kUnsafe = "ZgotmplZ";

}  // namespace

// Percent-encodes what may not stand in a URL; with keepReserved the URL's
// own structure (/ ? & = # : and a present %XX) is kept.
std::string escapeURL(std::string_view s, bool keepReserved) {
    return PercentEncode(s, keepReserved ? "!#$&*+,/:;=?@[]%" : "");
}

// A value at the start of a URL may not bring its own scheme unless it is a harmless one.
std::string filterURL(std::string_view s) {
    size_t end = s.find_first_of(":/?#");
    if (end != std::string_view::npos && s[end] == ':') {
        std::string scheme(s.substr(0, end));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
        if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::string("#") + kUnsafe;
    }
    return escapeURL(s, true);
}

// ---------------------------------------------------------------- HTML context

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

namespace {

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

Ctx::Attr attrKind(std::string name) {
    name = lowerASCII(name);
    if (size_t colon = name.find(':'); colon != std::string::npos) name = name.substr(colon + 1);
    if (name.starts_with("on")) return Ctx::Js;
    if (name == "style") return Ctx::Css;
    static const std::set<std::string, std::less<>> kURL = {"href",   "src",      "action",   "formaction",
                                                             "cite",   "poster",   "background", "icon",
                                                             "manifest", "codebase", "longdesc", "usemap",
                                                             "data",   "profile",  "srcset"};
    if (kURL.count(name) || name.find("url") != std::string::npos || name.find("uri") != std::string::npos)
        return Ctx::Url;
    return Ctx::Normal;
}

// The elements whose content the browser does not read as markup, and what
// it reads it as instead.
struct TextElement {
    std::string_view name;
    Ctx::Element element;
    Ctx::State state;
};
constexpr TextElement kTextElements[] = {
    {"script", Ctx::ScriptEl, Ctx::Script},     {"style", Ctx::StyleEl, Ctx::Style},
    {"textarea", Ctx::TextareaEl, Ctx::RcData}, {"title", Ctx::TitleEl, Ctx::RcData},
    {"xmp", Ctx::XmpEl, Ctx::RawText},          {"iframe", Ctx::IframeEl, Ctx::RawText},
    {"noembed", Ctx::NoembedEl, Ctx::RawText},  {"noframes", Ctx::NoframesEl, Ctx::RawText},
    {"noscript", Ctx::NoscriptEl, Ctx::RawText}, {"plaintext", Ctx::PlaintextEl, Ctx::RawText},
};

const TextElement* textElement(Ctx::Element e) {
    for (const TextElement& t : kTextElements)
        if (t.element == e) return &t;
    return nullptr;
}

Ctx::Element elementKind(std::string_view name) {
    std::string n = lowerASCII(name);
    for (const TextElement& t : kTextElements)
        if (n == t.name) return t.element;
    return Ctx::Plain;
}

// The start of the end tag that closes the element's text ("</script"); the
// text of plaintext runs to the end of the page.
std::string closingTag(Ctx::Element e) {
    const TextElement* t = textElement(e);
    if (!t || e == Ctx::PlaintextEl) return "";
    return "</" + std::string(t->name);
}

bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

size_t findNoCase(std::string_view hay, std::string_view needle, size_t from) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + k])) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// The end tag that closes raw text: its name must be followed by a blank, "/"
// or ">" ("</titles" is text). One that the piece of text cuts off after the
// name is left to unfinishedMarkup.
size_t findEndTag(std::string_view s, std::string_view close, size_t from) {
    for (size_t at = findNoCase(s, close, from); at != std::string_view::npos; at = findNoCase(s, close, at + 1)) {
        size_t after = at + close.size();
        if (after < s.size() && (isSpace(s[after]) || s[after] == '/' || s[after] == '>')) return at;
    }
    return std::string_view::npos;
}

// The start of a tag, end tag or comment that the literal text leaves
// unfinished ("<", "</", "<!", "<!-", or the end tag of raw text up to its
// whole name): what comes next decides what it is.
std::string_view unfinishedMarkup(const Ctx& c, std::string_view tail) {
    if (c.state == Ctx::Text) {
        for (std::string_view open : {"<", "</", "<!", "<!-"})
            if (tail == open) return tail;
        return {};
    }
    size_t lt = tail.rfind('<');
    if (lt == std::string_view::npos) return {};
    tail = tail.substr(lt);
    std::string close = closingTag(c.element);
    if (tail.size() > close.size()) return {};
    return close.starts_with(lowerASCII(tail)) ? tail : std::string_view{};
}

// One character of a comment, as the browser's comment states take it: "-->"
// or "--!>" ends a comment, and so do ">" and "->" right at its start. True
// when the character ends it.
bool commentEnds(Ctx::CommentAt& at, char ch) {
    switch (at) {
    case Ctx::CommentStart:
    case Ctx::CommentStartDash:
        if (ch == '>') return true;
        if (ch == '-') {
            at = at == Ctx::CommentStart ? Ctx::CommentStartDash : Ctx::CommentEnd;
            return false;
        }
        break;
    case Ctx::InComment:
    case Ctx::CommentEndDash:
        if (ch == '-') {
            at = at == Ctx::InComment ? Ctx::CommentEndDash : Ctx::CommentEnd;
            return false;
        }
        break;
    case Ctx::CommentEnd:
        if (ch == '>') return true;
        if (ch == '!') at = Ctx::CommentEndBang;
        if (ch == '!' || ch == '-') return false;
        break;
    case Ctx::CommentEndBang:
        if (ch == '>') return true;
        if (ch == '-') {
            at = Ctx::CommentEndDash;
            return false;
        }
        break;
    }
    at = Ctx::InComment;
    return false;
}

Ctx followMarkup(Ctx c, std::string_view s);

// Literal text that an unfinished start of markup began is read as one piece with it.
Ctx followAfterPending(Ctx c, std::string_view s) {
    std::string joined = std::move(c.pending);
    joined += s;
    c.pending.clear();
    return followMarkup(c, joined);
}

// Follows the markup of a piece of literal text from context c, as the
// browser's tokenizer reads it.
Ctx followMarkup(Ctx c, std::string_view s) {
    if (!c.pending.empty()) return followAfterPending(std::move(c), s);
    size_t i = 0;
    const size_t n = s.size();
    // Names end where the browser ends them: quotes belong to a name, and an
    // attribute's name may start with '=' but not hold one later.
    auto readName = [&](size_t from, bool attribute) {
        size_t j = attribute ? from + 1 : from;
        while (j < n && !isSpace(s[j]) && s[j] != '>' && s[j] != '/' && !(attribute && s[j] == '=')) ++j;
        return j;
    };
    while (i < n) {
        switch (c.state) {
        case Ctx::Text: {
            size_t lt = s.find('<', i);
            if (lt == std::string_view::npos) return c;
            std::string_view rest = s.substr(lt);
            if (std::string_view open = unfinishedMarkup(c, rest); !open.empty()) {
                c.pending = std::string(open);
                return c;
            }
            // rest holds at least "<" and one more character, "</" at least two more.
            if (rest.starts_with("<!--")) {
                c.state = Ctx::Comment;
                c.comment = Ctx::CommentStart;
                i = lt + 4;
            } else if (isAlpha(rest[1])) {
                size_t end = readName(lt + 1, false);
                c = Ctx{};
                c.state = Ctx::Tag;
                c.element = elementKind(s.substr(lt + 1, end - lt - 1));
                i = end;
            } else if (rest[1] == '/' && isAlpha(rest[2])) {
                c = Ctx{};
                c.state = Ctx::Tag;
                i = readName(lt + 2, false);
            } else if (rest.starts_with("</>")) {
                i = lt + 3;  // dropped by the browser
            } else if (rest[1] == '!' || rest[1] == '?' || rest[1] == '/') {
                c.state = Ctx::BogusComment;
                i = lt + 2;
            } else {
                i = lt + 1;
            }
            break;
        }
        case Ctx::Comment: {
            while (i < n && !commentEnds(c.comment, s[i])) ++i;
            if (i == n) return c;
            c = Ctx{};
            ++i;
            break;
        }
        case Ctx::BogusComment: {
            size_t end = s.find('>', i);
            if (end == std::string_view::npos) return c;
            c = Ctx{};
            i = end + 1;
            break;
        }
        case Ctx::Script:
        case Ctx::Style:
        case Ctx::RcData:
        case Ctx::RawText: {
            std::string close = closingTag(c.element);
            if (close.empty()) return c;
            size_t end = findEndTag(s, close, i);
            if (end == std::string_view::npos) {
                c.pending = std::string(unfinishedMarkup(c, s.substr(i)));
                return c;
            }
            i = end + close.size();
            c = Ctx{};
            c.state = Ctx::Tag;
            break;
        }
        case Ctx::Tag: {
            if (isSpace(s[i]) || s[i] == '/') {
                ++i;
            } else if (s[i] == '>') {
                ++i;
                Ctx::Element e = c.element;
                c = Ctx{};
                if (const TextElement* t = textElement(e)) {
                    c.state = t->state;
                    c.element = e;
                }
            } else {
                size_t end = readName(i, true);
                c.attr = attrKind(std::string(s.substr(i, end - i)));
                c.state = Ctx::AfterAttrName;
                i = end;
            }
            break;
        }
        case Ctx::AfterAttrName: {
            if (isSpace(s[i])) {
                ++i;
            } else if (s[i] == '=') {
                c.state = Ctx::BeforeValue;
                ++i;
            } else {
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
                c.state = Ctx::AttrValue;
                c.quote = 0;
                c.url = Ctx::UrlStart;
            }
            break;
        }
        case Ctx::AttrValue: {
            size_t end = c.quote ? s.find(c.quote, i) : s.find_first_of(" \t\r\n\f>", i);
            std::string_view value = s.substr(i, end == std::string_view::npos ? n - i : end - i);
            if (c.attr == Ctx::Url && !value.empty()) {
                if (value.find_first_of("?#") != std::string_view::npos) c.url = Ctx::UrlQuery;
                else if (c.url != Ctx::UrlQuery) c.url = Ctx::UrlPath;
            }
            if (end == std::string_view::npos) return c;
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
        if (c->state == Ctx::AfterAttrName) {
            c->state = Ctx::Tag;
            c->attr = Ctx::Normal;
        }
    }
    if (a == b) return a;
    Ctx x = a, y = b;
    x.url = y.url = Ctx::UrlMixed;
    if (x == y && a.state == Ctx::AttrValue && a.attr == Ctx::Url) return x;
    return std::nullopt;
}

// ---------------------------------------------------------------- escaping pass

class Escaper {
public:
    explicit Escaper(Template::Impl& impl) : impl_(impl) {}

    Status run() {
        Ctx end = TRY(list(impl_.root, Ctx{}));
        (void)end;  // a page may end anywhere; the body closes what it opens
        return Ok();
    }

private:
    Result<Ctx> list(NodeList& nodes, Ctx c) {
        for (Node& n : nodes) c = TRY(node(n, c));
        return c;
    }

    Result<Ctx> node(Node& n, Ctx c) {
        switch (n.kind) {
        case Node::Text: return followMarkup(c, n.text);
        case Node::Output: {
            n.esc = TRY(escaperFor(c, n.line));
            if (c.state == Ctx::AttrValue && c.attr == Ctx::Url && c.url != Ctx::UrlQuery) c.url = Ctx::UrlPath;
            return c;
        }
        case Node::If: {
            Ctx a = TRY(list(n.body, c));
            Ctx b = TRY(list(n.elseBody, c));
            auto j = join(a, b);
            if (!j) return Fail("line {}: the branches of this block end in different HTML contexts", n.line);
            return *j;
        }
        case Node::Range: {
            Ctx a = TRY(list(n.body, c));
            auto start = join(c, a);
            if (!start) return Fail("line {}: the range body ends in another HTML context than it starts", n.line);
            if (!(*start == c)) {
                a = TRY(list(n.body, *start));
                if (!join(*start, a)) return Fail("line {}: the range body changes the HTML context", n.line);
            }
            Ctx b = TRY(list(n.elseBody, c));
            auto j = join(*start, b);
            if (!j) return Fail("line {}: the branches of this block end in different HTML contexts", n.line);
            return *j;
        }
        case Node::Call: {
            auto it = impl_.defines.find(n.text);
            if (it == impl_.defines.end()) return Fail("line {}: no such template \"{}\"", n.line, n.text);
            if (walking_.contains(n.text))
                return Fail("line {}: template \"{}\" calls itself, which pages never need", n.line, n.text);
            if (auto done = seen_.find(n.text); done != seen_.end()) {
                if (!(done->second.first == c))
                    return Fail("line {}: template \"{}\" called in another HTML context", n.line, n.text);
                return done->second.second;
            }
            walking_.insert(n.text);
            Ctx end = TRY(list(it->second, c));
            walking_.erase(n.text);
            seen_[n.text] = {c, end};
            return end;
        }
        }
        return c;
    }

    Result<Esc> escaperFor(const Ctx& c, int line) {
        if (!c.pending.empty())
            return Fail("line {}: action right after \"{}\", where a value could start markup", line, c.pending);
        switch (c.state) {
        case Ctx::Text: return Esc::Html;
        case Ctx::RcData: return Esc::RcData;
        case Ctx::Script: return Fail("line {}: action inside a script element; page data never goes into scripts", line);
        case Ctx::Style: return Fail("line {}: action inside a style element; page data never goes into style", line);
        case Ctx::RawText:
            return Fail("line {}: action inside an element whose text the browser shows as it stands (such as xmp "
                        "or noscript), which pages never use", line);
        case Ctx::Comment:
        case Ctx::BogusComment: return Fail("line {}: action inside an HTML comment", line);
        case Ctx::BeforeValue: return Fail("line {}: action in an unquoted attribute value", line);
        case Ctx::AttrValue:
            if (c.quote == 0) return Fail("line {}: action in an unquoted attribute value", line);
            switch (c.attr) {
            case Ctx::Normal: return Esc::Attr;
            case Ctx::Css: return Fail("line {}: action inside a style attribute; page data never goes into style", line);
            case Ctx::Js:
                return Fail("line {}: action inside an event handler attribute; page data never goes into scripts", line);
            case Ctx::Url:
                if (c.url == Ctx::UrlQuery) return Esc::UrlQuery;
                if (c.url == Ctx::UrlPath) return Esc::UrlNorm;
                return Esc::UrlFilter;
            }
            break;
        default: break;
        }
        return Fail("line {}: action inside a tag, outside any quoted attribute value", line);
    }

    Template::Impl& impl_;
    std::map<std::string, std::pair<Ctx, Ctx>> seen_;  // each template walked: its start and end context
    std::set<std::string, std::less<>> walking_;       // the templates whose walk is under way
};

}  // namespace

Status escapeActions(Template::Impl& impl) {
    Escaper escaper(impl);
    return escaper.run();
}

}  // namespace detail

}  // namespace sonarik::web
