// The HTML context tracker: follows a template's literal text as the browser's
// tokenizer reads it (tags, attributes, comments, raw text), so that the
// escaping pass knows where each action stands. Where it and the browser
// disagree, a value could write markup: the template fuzz target checks this.
#include <cctype>
#include <set>

#include "web/template_internal.h"

namespace sonarik::web::detail {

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
// unfinished ("<", "</", "<!", "<!-", a CDATA section's start inside svg or
// math, or the end tag of raw text up to its whole name): what comes next
// decides what it is.
std::string_view unfinishedMarkup(const Ctx& c, std::string_view tail) {
    if (c.state == Ctx::Text) {
        auto cut = [&](std::string_view whole) { return tail.size() < whole.size() && whole.starts_with(tail); };
        if (cut("<!--") || tail == "</" || ((c.svg || c.math) && cut("<![CDATA["))) return tail;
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

// Literal text that an unfinished start of markup began is read as one piece with it.
Ctx followAfterPending(Ctx c, std::string_view s) {
    std::string joined = std::move(c.pending);
    joined += s;
    c.pending.clear();
    return followMarkup(c, joined);
}

// A context in HTML text, inside the same svg and math elements as c.
Ctx textIn(const Ctx& c) {
    Ctx t;
    t.svg = c.svg;
    t.math = c.math;
    return t;
}

void countForeign(Ctx& c, std::string_view tagName, bool start) {
    std::string name = lowerASCII(tagName);
    uint8_t* open = name == "svg" ? &c.svg : name == "math" ? &c.math : nullptr;
    if (!open) return;
    if (start && *open < 255) ++*open;
    if (!start && *open > 0) --*open;
}

// The text after a start tag. Inside svg or math the browser reads the text of
// title, style and the like otherwise than in HTML, and pages have none there:
// it is not followed, and no later action takes a value.
Ctx afterStartTag(const Ctx& tag) {
    Ctx c = textIn(tag);
    const TextElement* t = textElement(tag.element);
    if (!t) return c;
    c.state = tag.svg || tag.math ? Ctx::Unfollowed : t->state;
    c.element = tag.element;
    return c;
}

}  // namespace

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
            } else if ((c.svg || c.math) && rest.starts_with("<![CDATA[")) {
                c.state = Ctx::Unfollowed;
                return c;
            } else if (isAlpha(rest[1])) {
                size_t end = readName(lt + 1, false);
                c = textIn(c);
                c.state = Ctx::Tag;
                c.element = elementKind(s.substr(lt + 1, end - lt - 1));
                countForeign(c, s.substr(lt + 1, end - lt - 1), true);
                i = end;
            } else if (rest[1] == '/' && isAlpha(rest[2])) {
                size_t end = readName(lt + 2, false);
                c = textIn(c);
                c.state = Ctx::Tag;
                countForeign(c, s.substr(lt + 2, end - lt - 2), false);
                i = end;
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
            c = textIn(c);
            ++i;
            break;
        }
        case Ctx::BogusComment: {
            size_t end = s.find('>', i);
            if (end == std::string_view::npos) return c;
            c = textIn(c);
            i = end + 1;
            break;
        }
        case Ctx::Unfollowed: return c;
        case Ctx::Script:
        case Ctx::Style:
        case Ctx::RcData:
        case Ctx::RawText: {
            std::string close = closingTag(c.element);
            if (close.empty()) return c;
            size_t end = findEndTag(s, close, i);
            // "<!--" in a script can hide its end tag from the browser; no page has one.
            std::string_view text = end == std::string_view::npos ? s.substr(i) : s.substr(i, end - i);
            if (c.state == Ctx::Script && text.find("<!--") != std::string_view::npos) {
                c.state = Ctx::Unfollowed;
                return c;
            }
            if (end == std::string_view::npos) {
                c.pending = std::string(unfinishedMarkup(c, s.substr(i)));
                return c;
            }
            i = end + close.size();
            c = textIn(c);
            c.state = Ctx::Tag;
            break;
        }
        case Ctx::Tag: {
            if (isSpace(s[i]) || s[i] == '/') {
                ++i;
            } else if (s[i] == '>') {
                ++i;
                c = afterStartTag(c);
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

}  // namespace sonarik::web::detail
