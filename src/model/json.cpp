// The JSON forms of the records, both directions walking the record's one
// field table (fields.h), so the key order and names cannot drift apart
// between writing and reading.
#include "model/json.h"

#include <span>
#include <variant>

#include "base/text.h"
#include "model/fields.h"

namespace sonarik {

namespace {

template <typename T>
void writeFields(JsonWriter& w, const T& v) {
    w.BeginObject();
    for (const Field<T>& f : FieldsOf<T>()) {
        if (f.flags & kNotInJSON) continue;
        if (auto m = std::get_if<std::string T::*>(&f.member)) {
            if ((f.flags & kOmitEmpty) && (v.**m).empty()) continue;
            w.Key(f.key);
            w.String(v.**m);
        } else if (auto m = std::get_if<int64_t T::*>(&f.member)) {
            w.Key(f.key);
            w.Int(v.**m);
        } else if (auto m = std::get_if<bool T::*>(&f.member)) {
            w.Key(f.key);
            w.Bool(v.**m);
        } else if (auto m = std::get_if<Instant T::*>(&f.member)) {
            w.Key(f.key);
            w.String(FormatRFC3339(v.**m));
        }
    }
    w.EndObject();
}

template <typename T>
Status readField(simdjson::dom::element val, T& out, const Field<T>& f) {
    if (val.is_null()) return Ok();  // null leaves the field as it is
    if (auto m = std::get_if<std::string T::*>(&f.member)) {
        std::string_view s;
        if (val.get_string().get(s)) return Fail("{}: expected a string", f.key);
        out.**m = std::string(s);
    } else if (auto m = std::get_if<int64_t T::*>(&f.member)) {
        int64_t n;
        if (val.get_int64().get(n)) return Fail("{}: expected an integer", f.key);
        out.**m = n;
    } else if (auto m = std::get_if<bool T::*>(&f.member)) {
        bool b;
        if (val.get_bool().get(b)) return Fail("{}: expected true or false", f.key);
        out.**m = b;
    } else if (auto m = std::get_if<Instant T::*>(&f.member)) {
        std::string_view s;
        if (val.get_string().get(s)) return Fail("{}: expected a time text", f.key);
        auto t = ParseRFC3339(s);
        if (!t) return Fail("{}: cannot parse {:?} as a time", f.key, std::string(s));
        out.**m = *t;
    }
    return Ok();
}

template <typename T>
Status readFields(simdjson::dom::element e, T& out) {
    if (e.is_null()) return Ok();
    simdjson::dom::object obj;
    if (e.get_object().get(obj)) return Fail("expected an object");
    // Keys usually come in the order the program writes them: try the field
    // after the last match first.
    const std::span<const Field<T>> fields = FieldsOf<T>();
    const Field<T>* begin = fields.data();
    const size_t n = fields.size();
    size_t next = 0;
    for (auto [key, val] : obj) {
        for (size_t k = 0; k < n; ++k) {
            size_t i = (next + k) % n;
            const Field<T>& f = begin[i];
            if ((f.flags & kNotInJSON) || !EqualFold(key, f.key)) continue;
            TRY(readField(val, out, f));
            next = i + 1;
            break;
        }
    }
    return Ok();
}

}  // namespace

Status RecordParser::parse(std::string_view text, simdjson::dom::element& out) {
    padded_.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    padded_.assign(text);
    if (auto err = parser_.parse(padded_.data(), padded_.size(), false).get(out))
        return Fail("{}", simdjson::error_message(err));
    return Ok();
}

void WriteJSON(JsonWriter& w, const Station& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Stream& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Sample& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Listener& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Session& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Settings& v) { writeFields(w, v); }

Status ReadJSON(simdjson::dom::element e, Station& out) { return readFields(e, out); }
Status ReadJSON(simdjson::dom::element e, Stream& out) { return readFields(e, out); }
Status ReadJSON(simdjson::dom::element e, Sample& out) { return readFields(e, out); }
Status ReadJSON(simdjson::dom::element e, Listener& out) { return readFields(e, out); }
Status ReadJSON(simdjson::dom::element e, Session& out) { return readFields(e, out); }
Status ReadJSON(simdjson::dom::element e, Settings& out) { return readFields(e, out); }

}  // namespace sonarik
