// The escapers, and the pass that follows the HTML around every action to
// choose its escaper: a value is escaped for the place it stands in, and an
// action where no value can stand safely is refused when the template is parsed.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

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
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
        if (!keep && keepReserved) keep = std::string_view("!#$&*+,/:;=?@[]%").find(static_cast<char>(c)) !=
                                          std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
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

Ctx::Element elementKind(std::string_view name) {
    std::string n = lowerASCII(name);
    if (n == "script") return Ctx::ScriptEl;
    if (n == "style") return Ctx::StyleEl;
    if (n == "textarea") return Ctx::TextareaEl;
    if (n == "title") return Ctx::TitleEl;
    return Ctx::Plain;
}

const char* closingTag(Ctx::Element e) {
    switch (e) {
    case Ctx::ScriptEl: return "</script";
    case Ctx::StyleEl: return "</style";
    case Ctx::TextareaEl: return "</textarea";
    case Ctx::TitleEl: return "</title";
    default: return "";
    }
}

size_t findNoCase(std::string_view hay, std::string_view needle, size_t from) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + k])) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// The start of a tag, end tag or comment that the literal text leaves
// unfinished ("<", "</", "<!", "<!-", or a part of the end tag of raw text):
// what comes next decides what it is.
std::string_view unfinishedMarkup(const Ctx& c, std::string_view tail) {
    if (c.state == Ctx::Text) {
        for (std::string_view open : {"<", "</", "<!", "<!-"})
            if (tail == open) return tail;
        return {};
    }
    size_t lt = tail.rfind('<');
    if (lt == std::string_view::npos) return {};
    tail = tail.substr(lt);
    std::string_view close = closingTag(c.element);
    if (tail.size() >= close.size()) return {};
    return close.starts_with(lowerASCII(tail)) ? tail : std::string_view{};
}

Ctx followMarkup(Ctx c, std::string_view s);

// Literal text that an unfinished start of markup began is read as one piece with it.
Ctx followAfterPending(Ctx c, std::string_view s) {
    std::string joined = std::move(c.pending);
    joined += s;
    c.pending.clear();
    return followMarkup(c, joined);
}

// Follows the markup of a piece of literal text from context c.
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
            if (std::string_view rest = unfinishedMarkup(c, s.substr(lt)); !rest.empty()) {
                c.pending = std::string(rest);
                return c;
            }
            if (s.substr(lt).starts_with("<!--")) {
                c.state = Ctx::Comment;
                i = lt + 4;
            } else if (lt + 1 < n && std::isalpha(static_cast<unsigned char>(s[lt + 1]))) {
                size_t end = readName(lt + 1, false);
                c = Ctx{};
                c.state = Ctx::Tag;
                c.element = elementKind(s.substr(lt + 1, end - lt - 1));
                i = end;
            } else if (lt + 2 < n && s[lt + 1] == '/' && std::isalpha(static_cast<unsigned char>(s[lt + 2]))) {
                c = Ctx{};
                c.state = Ctx::Tag;
                i = readName(lt + 2, false);
            } else {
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
            if (end == std::string_view::npos) {
                c.pending = std::string(unfinishedMarkup(c, s.substr(i)));
                return c;
            }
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
                Ctx::Element e = c.element;
                c = Ctx{};
                if (e == Ctx::ScriptEl) c.state = Ctx::Script;
                else if (e == Ctx::StyleEl) c.state = Ctx::Style;
                else if (e == Ctx::TextareaEl || e == Ctx::TitleEl) c.state = Ctx::RcData;
                c.element = e;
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
        case Ctx::Comment: return Fail("line {}: action inside an HTML comment", line);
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
