// The template engine's stages and what they share: the parse tree, the HTML
// context that the tracker follows through literal text, the escapers the
// escaping pass picks for each action, and the lexer's items and tokens.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/template.h"

namespace sonarik::web {

namespace detail {

// How a printed value is escaped. Scripts, style and comments take no values.
enum class Esc : uint8_t { Html, RcData, Attr, UrlFilter, UrlNorm, UrlQuery };

struct Ctx {
    // RawText is the content of the elements no page uses that the browser
    // reads as plain text (xmp, iframe, noembed, noframes, noscript, plaintext);
    // BogusComment is "<!...>", "<?...>" or "</ ...>", which the browser drops.
    // Unfollowed is what comes after markup that the tracker does not follow.
    enum State : uint8_t {
        Text, RcData, RawText, Script, Style, Comment, BogusComment, Tag, AfterAttrName, BeforeValue, AttrValue,
        Unfollowed
    };
    enum Attr : uint8_t { Normal, Url, Css, Js };
    enum UrlPart : uint8_t { UrlStart, UrlPath, UrlQuery, UrlMixed };
    enum Element : uint8_t {
        Plain, ScriptEl, StyleEl, TextareaEl, TitleEl, XmpEl, IframeEl, NoembedEl, NoframesEl, NoscriptEl, PlaintextEl
    };
    // Where in a comment the browser is: what ends it depends on the last characters.
    enum CommentAt : uint8_t { CommentStart, CommentStartDash, InComment, CommentEndDash, CommentEnd, CommentEndBang };

    State state = Text;
    char quote = 0;  // in AttrValue: the quote, or 0 when unquoted
    Attr attr = Normal;
    UrlPart url = UrlStart;
    Element element = Plain;  // the element whose tag is open, or whose raw text runs
    CommentAt comment = CommentStart;
    // The svg and math elements open. Inside them the browser reads markup in
    // title, style and the like, and knows CDATA sections; such text is not followed.
    uint8_t svg = 0;
    uint8_t math = 0;
    std::string pending;      // a start of markup the literal text left unfinished, such as "<"

    bool operator==(const Ctx&) const = default;
};

enum class Builtin : uint8_t { None, Eq, Not, And, Or };

struct Expr {
    enum Kind : uint8_t { Field, Literal, Call } kind = Literal;
    bool root = false;              // Field: starts at $ rather than at the dot
    std::vector<std::string> path;  // Field: the names after the dot ({} is the dot itself)
    Value literal;                  // Literal
    std::string func;               // Call
    Builtin builtin = Builtin::None;
    const Func* fn = nullptr;
    std::vector<Expr> args;
};

struct Node;
using NodeList = std::vector<Node>;

struct Node {
    enum Kind : uint8_t { Text, Output, If, Range, Call } kind = Text;
    int line = 0;
    std::string text;  // Text: the literal; Call: the template's name
    Expr expr;
    bool hasExpr = false;
    NodeList body, elseBody;
    Esc esc = Esc::Html;
};

}  // namespace detail

struct Template::Impl {
    std::string name;
    detail::NodeList root;
    std::map<std::string, detail::NodeList, std::less<>> defines;
    const FuncMap* funcs = nullptr;
};

namespace detail {

// ---------------------------------------------------------------- HTML context

bool isSpace(char c);
// Follows the markup of a piece of literal text from context c.
Ctx followMarkup(Ctx c, std::string_view s);
// Two ways through a template must meet in one context; URL positions that
// differ join to "maybe at the start".
std::optional<Ctx> join(Ctx a, Ctx b);

// ---------------------------------------------------------------- escapers

std::string escapeURL(std::string_view s, bool keepReserved);
std::string filterURL(std::string_view s);

// Chooses the escaper of every action from the HTML around it; refuses
// actions where no value may stand, blocks whose branches disagree and
// templates that call themselves.
Status escapeActions(Template::Impl& impl);

// ---------------------------------------------------------------- lexer

struct Item {
    enum Kind : uint8_t { Text, Action } kind;
    std::string text;
    int line;
};

struct Token {
    enum Kind : uint8_t { Ident, Field, Var, String, Number, LParen, RParen } kind;
    std::string text;  // Ident: the name; Field/Var: the path after the dot; String: decoded
    int64_t number = 0;
};

Result<std::vector<Item>> lex(std::string_view text);
Result<std::vector<Token>> tokenize(std::string_view s, int line);

}  // namespace detail

}  // namespace sonarik::web
