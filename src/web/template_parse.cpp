// The parser: builds the tree of nodes from the lexer's items, then has the
// escaping pass choose how each action's value is escaped.
#include <fmt/format.h>

#include "web/template_internal.h"

namespace sonarik::web {

namespace detail {

namespace {

// Turns template text into a tree that is ready to fill. Template::Parse runs the stages in a
// fixed order: lex, then Parser, then escapeActions, which needs all defines in place. Parser
// reads items through one shared position; parseList collects nodes and hands control back at an
// end or else, and parseBlock decides what that stop means. Expressions are parsed by parseCommand
// and parseOperand, which call each other for parentheses and move a token index that expectEnd
// checks afterwards.
Builtin builtinByName(std::string_view n) {
    static const std::map<std::string_view, Builtin> kBuiltins = {
        {"eq", Builtin::Eq}, {"not", Builtin::Not}, {"and", Builtin::And}, {"or", Builtin::Or}};
    auto it = kBuiltins.find(n);
    return it == kBuiltins.end() ? Builtin::None : it->second;
}

// "A.B" gives {"A", "B"}: the first round takes "A" and moves start to 2, the second finds no
// further dot and takes the rest. An empty path gives an empty list, which eval reads as the dot
// or root itself.
std::vector<std::string> splitPath(const std::string& p) {
    std::vector<std::string> out;
    size_t start = 0;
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
        // A stop word at the top level has no open block to belong to. The doubled braces in the
        // format print as literal ones, giving {{end}}.
        if (!stop.empty()) return Fail("line {}: unexpected {{{{{}}}}}", line_, stop);
        return Ok();
    }

private:
    // Parses nodes until {{end}}, {{else}} or {{else if ...}} (named in stop,
    // with the else-if condition in elseIf) or the end of the text (stop empty).
    Status parseList(NodeList& out, std::string& stop, bool topLevel = false, Expr* elseIf = nullptr) {
        while (pos_ < items_.size()) {
            // The reference stays valid through the recursive calls below, because items_ is not
            // changed after construction.
            const Item& item = items_[pos_++];
            line_ = item.line;
            if (item.kind == Item::Text) {
                out.push_back(Node{Node::Text, item.line, item.text});
                continue;
            }
            std::string_view content = item.text;
            while (!content.empty() && isSpace(content.front())) content.remove_prefix(1);
            while (!content.empty() && isSpace(content.back())) content.remove_suffix(1);
            if (content.starts_with("/*")) return Fail("line {}: comments are not supported in templates", item.line);
            auto tokens = TRY(tokenize(content, item.line));
            if (tokens.empty()) return Fail("line {}: empty action", item.line);
            const Token& first = tokens[0];
            // Only a bare name can be a keyword; a quoted "end" is printed as a string.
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
                // elseIf is null unless the caller is parsing an if, so {{else if}} is refused in
                // a range, in a define and at the top level.
                if (tokens[1].kind != Token::Ident || tokens[1].text != "if" || !elseIf)
                    return Fail("line {}: unexpected {{{{{}}}}}", item.line, content);
                size_t i = 2;
                *elseIf = TRY(parseCommand(tokens, i, item.line));
                TRY(expectEnd(tokens, i, item.line));
                stop = "else if";
                return Ok();
            }
            if (keyword == "with")
                return Fail("line {}: {{{{with}}}} is not supported; use {{{{if}}}} and the full field path", item.line);
            if (keyword == "if" || keyword == "range") {
                Node node{keyword == "if" ? Node::If : Node::Range, item.line};
                size_t i = 1;
                node.expr = TRY(parseCommand(tokens, i, item.line));
                TRY(expectEnd(tokens, i, item.line));
                TRY(parseBranches(node));
                out.push_back(std::move(node));
                continue;
            }
            if (keyword == "define") {
                // Only run passes topLevel, so a define cannot stand in a block or in another
                // define.
                if (!topLevel) return Fail("line {}: define inside a block", item.line);
                if (tokens.size() != 2 || tokens[1].kind != Token::String)
                    return Fail("line {}: define needs a quoted name", item.line);
                if (impl_.defines.count(tokens[1].text))
                    return Fail("line {}: template \"{}\" defined twice", item.line, tokens[1].text);
                NodeList body;
                std::string inner;
                TRY(parseList(body, inner));
                // An else, or the end of the text, also ends parseList, so the stop word has to be
                // checked.
                if (inner != "end") return Fail("line {}: define without end", item.line);
                // No node is added to out, so a define prints nothing where it stands.
                impl_.defines[tokens[1].text] = std::move(body);
                continue;
            }
            if (keyword == "template") {
                if (tokens.size() < 2 || tokens[1].kind != Token::String)
                    return Fail("line {}: template needs a quoted name", item.line);
                Node node{Node::Call, item.line, tokens[1].text};
                if (tokens.size() > 2) {
                    size_t i = 2;
                    node.expr = TRY(parseCommand(tokens, i, item.line));
                    // Exec needs this flag to tell a call with an argument from one without, whose
                    // dot is nil.
                    node.hasExpr = true;
                    TRY(expectEnd(tokens, i, item.line));
                }
                out.push_back(std::move(node));
                continue;
            }
            // Whatever is not a keyword is a value to print. Its esc is only a default until the
            // escaping pass sets it.
            Node node{Node::Output, item.line};
            size_t i = 0;
            node.expr = TRY(parseCommand(tokens, i, item.line));
            TRY(expectEnd(tokens, i, item.line));
            out.push_back(std::move(node));
        }
        // An empty stop tells the caller that the text ran out. parseBlock uses one string for
        // both bodies, so an "else" from the first must not linger.
        stop.clear();
        return Ok();
    }

    // Pages nest blocks and parentheses a few levels deep; the bound keeps a
    // broken template from overflowing the stack here, in the escaping pass and
    // when the template is filled.
    static constexpr int kMaxNesting = 100;

    Status enter(int line) {
        // Depth 100 is still accepted and 101 refused. A failure leaves depth_ raised, which does
        // no harm because it ends the parse.
        if (++depth_ > kMaxNesting) return Fail("line {}: blocks or parentheses nested deeper than {}", line, kMaxNesting);
        return Ok();
    }

    Status parseBranches(Node& node) {
        TRY(enter(node.line));
        // The status is kept instead of returned at once so that depth_ is lowered on both
        // outcomes.
        Status s = parseBlock(node);
        --depth_;
        return s;
    }

    Status parseBlock(Node& node) {
        const int line = node.line;
        std::string stop;
        Expr elseIf;
        TRY(parseList(node.body, stop, false, node.kind == Node::If ? &elseIf : nullptr));
        // {{else if X}} is an if nested in the else branch that shares the {{end}}.
        auto nestElseIf = [&]() -> Status {
            // line_ is still the line of the {{else if}} just read, so errors in the nested block
            // point there and not at the outer if.
            Node inner{Node::If, line_};
            inner.expr = std::move(elseIf);
            // Going through parseBranches makes each else-if one level deeper: an if with 99 of
            // them reaches the limit of 100.
            TRY(parseBranches(inner));
            node.elseBody.push_back(std::move(inner));
            return Ok();
        };
        // The nested if has already consumed the shared {{end}}, so this block must not look for
        // another. {{if .A}}1{{else if .B}}2{{else}}3{{end}} becomes an if on .A whose else body
        // holds an if on .B with the bodies 2 and 3.
        if (stop == "else if") return nestElseIf();
        if (stop == "else") {
            TRY(parseList(node.elseBody, stop, false, node.kind == Node::If ? &elseIf : nullptr));
            if (stop == "else if") return nestElseIf();
        }
        // Reached with an empty stop when the text ran out, or with "else" after a second else.
        // The message names the line where the block opened.
        if (stop != "end") return Fail("line {}: block without end", line);
        return Ok();
    }

    // Catches what parseCommand left over: in {{.A .B}} it takes one operand, and the second is
    // reported here, as is a stray closing parenthesis.
    Status expectEnd(const std::vector<Token>& tokens, size_t i, int line) {
        if (i != tokens.size()) return Fail("line {}: unexpected \"{}\" in action", line, tokens[i].text);
        return Ok();
    }

    Result<Expr> parseFunc(const std::string& name, int line) {
        Expr e;
        e.kind = Expr::Call;
        e.func = name;
        // Built-in names are looked up first, so an entry of the same name in the function map is
        // not used.
        e.builtin = builtinByName(name);
        if (e.builtin == Builtin::None) {
            if (!impl_.funcs) return Fail("line {}: function \"{}\" not defined", line, name);
            auto it = impl_.funcs->find(name);
            // Functions are resolved while parsing, so an unknown name fails here and not when a
            // page is filled.
            if (it == impl_.funcs->end()) return Fail("line {}: function \"{}\" not defined", line, name);
            e.fn = &it->second;
        }
        return e;
    }

    // A function with its arguments up to the end or a closing parenthesis, or one operand.
    Result<Expr> parseCommand(const std::vector<Token>& t, size_t& i, int line) {
        // Catches {{if}} without a condition and an opening parenthesis with nothing after it.
        if (i >= t.size()) return Fail("line {}: missing value", line);
        // true and false arrive as names but are literals, so they are left to parseOperand.
        if (t[i].kind == Token::Ident && t[i].text != "true" && t[i].text != "false") {
            Expr call = TRY(parseFunc(t[i++].text, line));
            while (i < t.size() && t[i].kind != Token::RParen) call.args.push_back(TRY(parseOperand(t, i, line)));
            return call;
        }
        Expr e = TRY(parseOperand(t, i, line));
        return e;
    }

    Result<Expr> parseOperand(const std::vector<Token>& t, size_t& i, int line) {
        // The caller must make sure that i is within t. parseCommand does so before each call.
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
            // As an operand, a function takes no arguments: f g .X passes two values to f, the
            // result of g and .X. To give .X to g, write f (g .X).
            return parseFunc(tok.text, line);  // a function without arguments
        case Token::LParen: {
            // Parentheses and blocks share one depth counter, so the limit applies to their sum.
            TRY(enter(line));
            Expr inner = TRY(parseCommand(t, i, line));
            --depth_;
            if (i >= t.size() || t[i].kind != Token::RParen) return Fail("line {}: unclosed parenthesis", line);
            // parseCommand stops in front of the closing parenthesis, so it is stepped over here.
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
    int depth_ = 0;  // blocks and parentheses open
};

}  // namespace

}  // namespace detail

Result<Template> Template::Parse(std::string_view name, std::string_view text, const FuncMap* funcs) {
    auto impl = std::make_shared<Impl>();
    impl->name = std::string(name);
    // Only the pointer is kept, and the expressions point at entries inside the map. The map must
    // therefore outlive the template, and the entries in use must stay in place.
    impl->funcs = funcs;
    auto wrap = [&](const Error& e) { return Wrapped(fmt::format("template: {}", name), e); };
    auto items = detail::lex(text);
    if (!items) return wrap(items.error());
    detail::Parser parser(*impl, std::move(*items));
    if (auto s = parser.run(); !s) return wrap(s.error());
    // Runs last because a template may be called before the place where it is defined. A refusal
    // here fails the whole parse, so the caller gets no partly prepared template.
    if (auto s = detail::escapeActions(*impl); !s) return wrap(s.error());
    Template t;
    t.impl_ = std::move(impl);
    return t;
}

}  // namespace sonarik::web
