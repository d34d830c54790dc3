// The one field list of each record: its JSON key, the name the pages know it
// by, the member, and what a form leaves out. The JSON reader and writer and
// the page data all walk these lists, so a field added to a record is added in
// one place, and a secret is marked here once rather than removed where shown.
#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "model/records.h"

namespace sonarik {

enum FieldFlags {
    kNone = 0,
    kOmitEmpty = 1,    // an empty text is not written to JSON
    kNotInJSON = 2,    // never written to or read from any file
    kNeverOnPage = 4,  // a secret: never part of a page's data
};

template <typename T>
struct Field {
    std::string_view key;   // in JSON
    std::string_view name;  // in page data: the member's own name
    std::variant<std::string T::*, int64_t T::*, bool T::*, Instant T::*> member;
    int flags = kNone;
};

// The fields of a record in the order they are written.
template <typename T>
std::span<const Field<T>> FieldsOf();

template <>
std::span<const Field<Station>> FieldsOf<Station>();
template <>
std::span<const Field<Stream>> FieldsOf<Stream>();
template <>
std::span<const Field<Sample>> FieldsOf<Sample>();
template <>
std::span<const Field<Listener>> FieldsOf<Listener>();
template <>
std::span<const Field<Session>> FieldsOf<Session>();
template <>
std::span<const Field<Settings>> FieldsOf<Settings>();

}  // namespace sonarik
