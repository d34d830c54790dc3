// Execution: fills a parsed template from page data, printing each value
// through the escaper the escaping pass chose for it.
#include <fmt/format.h>

#include "web/template_internal.h"

namespace sonarik::web {

namespace detail {

namespace {

// Walks the parsed tree and appends the page to the caller's string. The dot is passed down as an
// argument and changes in range bodies and template calls, while root_ stays the page data that $
// reads. Expressions are evaluated to a Value first, and emit then turns it into text with the
// escaper stored in the node. The tree must have been through the escaping pass, since nothing
// here looks at the surrounding HTML. The first error stops the walk and leaves the text written
// so far in the output.
class Exec {
public:
    Exec(const Template::Impl& impl, std::string& out, const Value& root) : impl_(impl), out_(out), root_(root) {}

    Status list(const NodeList& nodes, const Value& dot) {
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
        case Node::Range: {
            Value v = TRY(eval(n.expr, dot, n.line));
            // Nil counts as an empty list, so ranging over a missing field runs the else body
            // instead of failing.
            if (v.IsNil()) return list(n.elseBody, dot);
            const List* items = v.AsList();
            if (!items) return fail(n.line, "range over a value that is not a list");
            if (items->empty()) return list(n.elseBody, dot);
            // The item becomes the dot of the body; the page data is still reachable there through
            // $.
            for (const Value& item : *items) TRY(list(n.body, item));
            return Ok();
        }
        case Node::Call: {
            auto it = impl_.defines.find(n.text);
            if (it == impl_.defines.end()) return fail(n.line, fmt::format("no such template \"{}\"", n.text));
            // A call without an expression gets nil as its dot, not the caller's dot. Fields read
            // from the dot are then nil, while $ still works.
            Value arg = n.hasExpr ? TRY(eval(n.expr, dot, n.line)) : Value();
            return list(it->second, arg);
        }
        }
        return Ok();
    }

    Status emit(const Value& v, Esc esc, int line) {
        // Tested ahead of the switch so that it holds for all escapers.
        if (v.AsList() || v.AsMap()) return fail(line, "cannot print a list or map");
        switch (esc) {
        case Esc::Html:
            // Only here is a value that carries HTML written unescaped. In RcData and attributes
            // it goes through EscapeHTML like other values.
            if (auto h = v.AsHtml()) out_ += h->text;
            else out_ += EscapeHTML(ValueText(v));
            break;
        case Esc::RcData:
        case Esc::Attr: out_ += EscapeHTML(ValueText(v)); break;
        // URL encoding comes first and HTML escaping last, because the browser undoes them in the
        // opposite order. "/a?b=1&c=2" keeps its & in the URL step and is written as
        // "/a?b=1&amp;c=2".
        case Esc::UrlFilter: out_ += EscapeHTML(filterURL(ValueText(v))); break;
        case Esc::UrlNorm: out_ += EscapeHTML(escapeURL(ValueText(v), true)); break;
        case Esc::UrlQuery: out_ += EscapeHTML(escapeURL(ValueText(v), false)); break;
        }
        return Ok();
    }

    Result<Value> eval(const Expr& e, const Value& dot, int line) {
        switch (e.kind) {
        case Expr::Literal: return e.literal;
        case Expr::Field: {
            Value v = e.root ? root_ : dot;
            for (const std::string& name : e.path) {
                // A nil on the way makes the whole path nil, so .A.B is nil when A is missing. If
                // A is a string, say, reading B from it is an error.
                if (v.IsNil()) return Value();
                const Map* m = v.AsMap();
                if (!m) return std::unexpected(failError(line, fmt::format("can't read field {} of a non-map", name)));
                auto it = m->find(name);
                // The conditional yields a copy before v is assigned. That matters because the
                // element may live in the map v itself holds.
                v = it == m->end() ? Value() : it->second;
            }
            return v;
        }
        case Expr::Call: return call(e, dot, line);
        }
        return Value();
    }

    Result<Value> call(const Expr& e, const Value& dot, int line) {
        if (e.builtin == Builtin::And || e.builtin == Builtin::Or) {
            if (e.args.empty()) return std::unexpected(failError(line, e.func + " needs arguments"));
            Value v;
            for (const Expr& a : e.args) {
                v = TRY(eval(a, dot, line));
                // "and" stops at the first value that is not truthy, "or" at the first that is;
                // otherwise the last value stands. The result is the operand itself, not a bool,
                // and later operands are not evaluated.
                if (v.Truthy() != (e.builtin == Builtin::And)) break;
            }
            return v;
        }
        std::vector<Value> args;
        args.reserve(e.args.size());
        // Unlike and/or, other calls evaluate all arguments first, so an error in one of them
        // prevents the call.
        for (const Expr& a : e.args) args.push_back(TRY(eval(a, dot, line)));
        if (e.fn) {
            auto r = (*e.fn)(args);
            if (!r) return std::unexpected(failError(line, fmt::format("{}: {}", e.func, r.error().message())));
            return r;
        }
        switch (e.builtin) {
        case Builtin::Not:
            if (args.size() != 1) return std::unexpected(failError(line, "not needs 1 argument"));
            return Value(!args[0].Truthy());
        case Builtin::Eq:
            if (args.size() < 2) return std::unexpected(failError(line, "eq needs two arguments"));
            // The first argument is compared with each of the others: eq .A 1 2 is true when .A
            // equals 1 or 2.
            for (size_t i = 1; i < args.size(); ++i)
                if (args[0].Equals(args[i])) return Value(true);
            return Value(false);
        default: break;
        }
        return std::unexpected(failError(line, "unknown function " + e.func));
    }

    Error failError(int line, std::string_view msg) const {
        return Error(fmt::format("template: {}:{}: {}", impl_.name, line, msg));
    }
    Status fail(int line, std::string_view msg) const { return std::unexpected(failError(line, msg)); }

    const Template::Impl& impl_;
    std::string& out_;
    const Value& root_;
};

}  // namespace

}  // namespace detail

// The data serves both as the root and as the first dot. On failure, out keeps the part already
// appended, so a caller that wants whole pages only must check the status before using it.
Status Template::Execute(std::string& out, const Value& data) const {
    if (!impl_) return Fail("template: not parsed");
    detail::Exec exec(*impl_, out, data);
    return exec.list(impl_->root, data);
}

}  // namespace sonarik::web
