// Page data: truth, equality and the printed text of a value.
#include <fmt/format.h>

#include "web/template.h"

namespace sonarik::web {

// Gives templates three readings of a value: whether it counts as true, whether it equals another,
// and what it prints as. Each tries the kinds in turn through the accessors, which yield null for
// another kind, and falls through to nil. Lists and maps sit behind shared pointers, so the raw
// pointers returned here last only while some owner keeps them.
const List* Value::AsList() const {
    auto p = std::get_if<std::shared_ptr<const List>>(&v_);
    return p ? p->get() : nullptr;
}

const Map* Value::AsMap() const {
    auto p = std::get_if<std::shared_ptr<const Map>>(&v_);
    return p ? p->get() : nullptr;
}

bool Value::Truthy() const {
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
    // Nil equals false, 0, an empty string or a zero time, but not an empty list or map.
    if (IsNil()) return o.IsNil() || (!o.Truthy() && !o.AsList() && !o.AsMap());
    if (o.IsNil()) return o.Equals(*this);
    // Past this check both sides hold the same kind, so o's accessors can be dereferenced below; 1
    // never equals true.
    if (v_.index() != o.v_.index()) return false;
    if (auto b = AsBool()) return *b == *o.AsBool();
    if (auto n = AsInt()) return *n == *o.AsInt();
    if (auto s = AsString()) return *s == *o.AsString();
    if (auto h = AsHtml()) return h->text == o.AsHtml()->text;
    if (auto t = AsInstant()) return *t == *o.AsInstant();
    // Compares addresses, not items: two lists built separately differ even with equal contents.
    if (auto l = AsList()) return l == o.AsList();
    return AsMap() == o.AsMap();
}

std::string ValueText(const Value& v) {
    if (auto s = v.AsString()) return *s;
    if (auto n = v.AsInt()) return std::to_string(*n);
    if (auto b = v.AsBool()) return *b ? "true" : "false";
    if (auto h = v.AsHtml()) return h->text;
    if (auto t = v.AsInstant()) return FormatRFC3339(*t);
    if (auto l = v.AsList()) return fmt::format("[list of {}]", l->size());
    if (v.AsMap()) return "[map]";
    return "";
}

}  // namespace sonarik::web
