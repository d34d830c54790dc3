// The escapers, and the pass that walks the parse tree with the HTML context
// tracker to choose each action's escaper: a value is escaped for the place it
// stands in, and an action where no value can stand safely is refused when the
// template is parsed.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "base/percent.h"
#include "web/template_internal.h"

namespace sonarik::web {

// Turns text into escaped output for HTML and URLs, and settles before a template is filled which
// escaper its actions use. escapeActions builds an Escaper that walks the tree from the root,
// hands the HTML context from node to node and writes its choice into Node::esc. Branches have to
// end in contexts that join, and a called template is walked at the call, starting in the caller's
// context. The pass needs a completely parsed tree, and the first failure ends it.
std::string EscapeHTML(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // Both kinds of quote are escaped because the result also goes into attribute values,
        // which may be quoted either way.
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
    // Keeping % leaves an escape that is already present alone: %20 stays %20 instead of becoming
    // %2520.
    return PercentEncode(s, keepReserved ? "!#$&*+,/:;=?@[]%" : "");
}

// A value at the start of a URL may not bring its own scheme unless it is a harmless one.
std::string filterURL(std::string_view s) {
    // A colon ends a scheme only when it comes before any / ? or #. "/a:b" stops at the slash and
    // passes as a path, while "JavaScript:x" stops at the colon at index 10 and is compared with
    // the list below.
    size_t end = s.find_first_of(":/?#");
    if (end != std::string_view::npos && s[end] == ':') {
        std::string scheme(s.substr(0, end));
        // Schemes ignore case, so the comparison is made in lower case. The unsigned char
        // parameter matters because tolower is undefined for negative values.
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
        // The leading # turns the refused value into a mere fragment, so nothing of the original
        // value reaches the page.
        if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::string("#") + kUnsafe;
    }
    return escapeURL(s, true);
}

// ---------------------------------------------------------------- escaping pass

namespace {

class Escaper {
public:
    explicit Escaper(Template::Impl& impl) : impl_(impl) {}

    // Templates that no call reaches from the root are not walked. Exec also starts at the root
    // and follows the same calls, so it never prints their actions.
    Status run() {
        Ctx end = TRY(list(impl_.root, Ctx{}));
        (void)end;  // a page may end anywhere; the body closes what it opens
        return Ok();
    }

private:
    // An empty list returns c unchanged, which is how a missing else branch takes part in the
    // joins below.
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
            // Without an else, b equals c, so the body must end in a context that joins with the
            // one it began in.
            auto j = join(a, b);
            if (!j) return Fail("line {}: the branches of this block end in different HTML contexts", n.line);
            return *j;
        }
        case Node::Range: {
            Ctx a = TRY(list(n.body, c));
            // The next item starts where the previous one ended, so the body must suit both its
            // first start and its own end.
            auto start = join(c, a);
            if (!start) return Fail("line {}: the range body ends in another HTML context than it starts", n.line);
            // The join widened the start, so the escapers just chosen may not fit later items. The
            // second walk overwrites them with choices for the wider context.
            if (!(*start == c)) {
                a = TRY(list(n.body, *start));
                if (!join(*start, a)) return Fail("line {}: the range body changes the HTML context", n.line);
            }
            // The else body runs only when there are no items, so it starts from c and not from
            // the widened context.
            Ctx b = TRY(list(n.elseBody, c));
            auto j = join(*start, b);
            if (!j) return Fail("line {}: the branches of this block end in different HTML contexts", n.line);
            return *j;
        }
        case Node::Call: {
            auto it = impl_.defines.find(n.text);
            if (it == impl_.defines.end()) return Fail("line {}: no such template \"{}\"", n.line, n.text);
            // This also catches a cycle through other templates, such as a calling b calling a. It
            // must come before the lookup in seen_, which gets its entry only once a walk has
            // finished.
            if (walking_.contains(n.text))
                return Fail("line {}: template \"{}\" calls itself, which pages never need", n.line, n.text);
            // The nodes of a template hold one escaper each, shared by all its calls. A later call
            // must therefore start in the same context, and then the stored end is reused without
            // another walk.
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
        // This is tested before the state, because after a lone "<" the state alone could still
        // allow a value.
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
        case Ctx::Unfollowed:
            return Fail("line {}: action after markup the engine does not follow (title, style and the like or "
                        "CDATA inside svg or math, \"<!--\" in a script), which pages never have",
                        line);
        case Ctx::BeforeValue: return Fail("line {}: action in an unquoted attribute value", line);
        case Ctx::AttrValue:
            // EscapeHTML leaves spaces as they are, so a value with a space would end an unquoted
            // attribute.
            if (c.quote == 0) return Fail("line {}: action in an unquoted attribute value", line);
            switch (c.attr) {
            case Ctx::Normal: return Esc::Attr;
            case Ctx::Css: return Fail("line {}: action inside a style attribute; page data never goes into style", line);
            case Ctx::Js:
                return Fail("line {}: action inside an event handler attribute; page data never goes into scripts", line);
            case Ctx::Url:
                if (c.url == Ctx::UrlQuery) return Esc::UrlQuery;
                if (c.url == Ctx::UrlPath) return Esc::UrlNorm;
                // UrlStart and UrlMixed both come here: a value that may stand first must have its
                // scheme checked.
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
