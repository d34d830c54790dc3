// Execution: fills a parsed template from page data, printing each value
// through the escaper the escaping pass chose for it.
#include <fmt/format.h>

#include "web/template_internal.h"

namespace sonarik::web {

namespace detail {

namespace {

constexpr int kMaxCallDepth = 100;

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
        case Node::With: {
            Value v = TRY(eval(n.expr, dot, n.line));
            return v.Truthy() ? list(n.body, v) : list(n.elseBody, dot);
        }
        case Node::Range: {
            Value v = TRY(eval(n.expr, dot, n.line));
            if (v.IsNil()) return list(n.elseBody, dot);
            const List* items = v.AsList();
            if (!items) return fail(n.line, "range over a value that is not a list");
            if (items->empty()) return list(n.elseBody, dot);
            for (const Value& item : *items) TRY(list(n.body, item));
            return Ok();
        }
        case Node::Call: {
            auto it = impl_.defines.find(n.text);
            if (it == impl_.defines.end()) return fail(n.line, fmt::format("no such template \"{}\"", n.text));
            if (++depth_ > kMaxCallDepth) return fail(n.line, "templates call each other too deeply");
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
            if (auto h = v.AsHtml()) out_ += h->text;
            else out_ += EscapeHTML(ValueText(v));
            break;
        case Esc::RcData:
        case Esc::Attr: out_ += EscapeHTML(ValueText(v)); break;
        case Esc::UrlFilter: out_ += EscapeHTML(filterURL(ValueText(v))); break;
        case Esc::UrlNorm: out_ += EscapeHTML(escapeURL(ValueText(v), true)); break;
        case Esc::UrlQuery: out_ += EscapeHTML(escapeURL(ValueText(v), false)); break;
        case Esc::CssAttr: out_ += EscapeHTML(filterCSS(ValueText(v))); break;
        case Esc::Css: out_ += filterCSS(ValueText(v)); break;
        case Esc::JsAttr: out_ += EscapeHTML(jsValue(v)); break;
        case Esc::Js: {
            // Inside a script element "</" must not appear; JSON already escapes < and >.
            out_ += jsValue(v);
            break;
        }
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
                if (v.IsNil()) return Value();
                const Map* m = v.AsMap();
                if (!m) return std::unexpected(failError(line, fmt::format("can't read field {} of a non-map", name)));
                auto it = m->find(name);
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
                if (v.Truthy() != (e.builtin == Builtin::And)) break;
            }
            return v;
        }
        std::vector<Value> args;
        args.reserve(e.args.size());
        for (const Expr& a : e.args) args.push_back(TRY(eval(a, dot, line)));
        if (e.fn) {
            auto r = (*e.fn)(args);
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
            if (auto s = args[0].AsString()) return Value(s->size());
            if (args[0].IsNil()) return Value(0);
            return std::unexpected(failError(line, "len of a value without length"));
        }
        case Builtin::Eq:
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
            if (args[0].AsInt() && args[1].AsInt()) {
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
        return Error(fmt::format("template: {}:{}: {}", impl_.name, line, msg));
    }
    Status fail(int line, std::string_view msg) const { return std::unexpected(failError(line, msg)); }

    const Template::Impl& impl_;
    std::string& out_;
    const Value& root_;
    int depth_ = 0;
};

}  // namespace

}  // namespace detail

Status Template::Execute(std::string& out, const Value& data) const {
    if (!impl_) return Fail("template: not parsed");
    detail::Exec exec(*impl_, out, data);
    return exec.list(impl_->root, data);
}

}  // namespace sonarik::web
