// The JSON forms of the records, both directions walking the record's one
// field table (fields.h), so the key order and names cannot drift apart
// between writing and reading.
#include "model/json.h"

#include <span>
#include <variant>

#include <simdjson.h>

#include "base/text.h"
#include "model/fields.h"

namespace sonarik {

namespace {

// Converts records to and from JSON by walking their field tables. Writing goes from WriteJSON to
// writeFields, which picks the writer call by the type of member pointer. Reading parses a text
// with simdjson, matches each key to a field in readFields and stores the value through readField,
// which checks its type. ReadJSONObject fills several targets from one object, ReadJSONArray gives
// one result per item, and RecordParser reads single records while keeping its buffers. Texts from
// simdjson point into parser memory, so they are copied into the records before the parser is used
// again or destroyed.
template <typename T>
void writeFields(JsonWriter& w, const T& v) {
    w.BeginObject();
    for (const Field<T>& f : FieldsOf<T>()) {
        if (f.flags & kNotInJSON) continue;
        if (auto m = std::get_if<std::string T::*>(&f.member)) {
            // Only texts can be left out; a zero or false is written whatever the flags say.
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
        // get returns an error code, and zero means success, so a true condition here is the
        // failure.
        if (val.get_string().get(s)) return Fail("{}: expected a string", f.key);
        out.**m = std::string(s);
    } else if (auto m = std::get_if<int64_t T::*>(&f.member)) {
        int64_t n;
        // A number with a fraction or exponent, such as 3.0, fails here, as does one beyond the
        // int64_t range.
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
    // Unknown keys are ignored. A repeated key overwrites the earlier value unless it is null, and
    // an error leaves the fields read before it changed.
    for (auto [key, val] : obj) {
        for (size_t k = 0; k < n; ++k) {
            // The modulo wraps the search round. For a Sample, a match on "t" (index 1) sets next
            // to 2; if "l" follows, index 2 fails and index 3 matches. After the last field next
            // is 8, and 8 % 8 starts again at 0.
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

// A list of records: an array, or null meaning empty.
template <typename T>
Status readList(simdjson::dom::element e, std::vector<T>& out) {
    // Clearing first makes null an empty list and replaces old entries. The first bad item ends
    // the read, with the items before it left in out.
    out.clear();
    if (e.is_null()) return Ok();
    simdjson::dom::array arr;
    if (e.get_array().get(arr)) return Fail("expected an array");
    for (simdjson::dom::element item : arr) {
        T v{};
        TRY(readFields(item, v));
        out.push_back(std::move(v));
    }
    return Ok();
}

// Both overloads accept a pointer to a vector; the compiler prefers this one as the more
// specialised, so lists never reach readFields as records.
template <typename T>
Status readInto(simdjson::dom::element e, std::vector<T>* list) {
    return readList(e, *list);
}

template <typename T>
Status readInto(simdjson::dom::element e, T* record) {
    return readFields(e, *record);
}

}  // namespace

void WriteJSON(JsonWriter& w, const Station& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Stream& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Sample& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Listener& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Session& v) { writeFields(w, v); }
void WriteJSON(JsonWriter& w, const Settings& v) { writeFields(w, v); }

// Members are read in the order of the text and stored at once, so a failure leaves earlier
// targets already filled. Targets whose key is absent keep their values.
Status ReadJSONObject(std::string_view text, std::initializer_list<JSONMember> members) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // This form of parse makes its own padded copy, so text may end anywhere.
    if (auto err = parser.parse(text.data(), text.size()).get(root)) return Fail("{}", simdjson::error_message(err));
    if (root.is_null()) return Ok();
    simdjson::dom::object obj;
    if (root.get_object().get(obj)) return Fail("expected an object");
    for (simdjson::dom::key_value_pair member : obj) {
        for (const JSONMember& m : members) {
            if (!EqualFold(member.key, m.key)) continue;
            TRY(std::visit([&](auto* into) { return readInto(member.value, into); }, m.into));
            break;
        }
    }
    return Ok();
}

template <typename T>
Result<std::vector<Result<T>>> ReadJSONArray(std::string_view text) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (auto err = parser.parse(text.data(), text.size()).get(root)) return Fail("{}", simdjson::error_message(err));
    std::vector<Result<T>> out;
    if (root.is_null()) return out;
    simdjson::dom::array arr;
    if (root.get_array().get(arr)) return Fail("expected an array");
    for (simdjson::dom::element item : arr) {
        T v{};
        // A bad item keeps its place as an error instead of ending the read: three items with a
        // bad second one give three results. Only a text that does not parse or is not an array
        // fails as a whole.
        if (Status read = readFields(item, v); !read) out.push_back(std::unexpected(read.error()));
        else out.push_back(std::move(v));
    }
    return out;
}

// The template's body is visible only here, so each record type read from other sources needs its
// own line, or linking fails.
template Result<std::vector<Result<Session>>> ReadJSONArray<Session>(std::string_view text);

// The parser and the padded copy of the text it reads, kept from one text to the next.
struct RecordParser::Buffers {
    simdjson::dom::parser parser;
    std::string padded;
};

RecordParser::RecordParser() : buffers_(std::make_unique<Buffers>()) {}
// Defined here because unique_ptr needs the complete Buffers type to delete it.
RecordParser::~RecordParser() = default;

template <typename T>
Result<T> RecordParser::Parse(std::string_view text) {
    std::string& padded = buffers_->padded;
    // simdjson reads past the end of the text by up to SIMDJSON_PADDING bytes, so that much
    // capacity must exist behind it.
    padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    padded.assign(text);
    simdjson::dom::element e;
    // The false tells simdjson not to make another copy, which is allowed only because of the
    // reserve above. Both buffers are overwritten by each call, so one RecordParser must not be
    // used by two threads at once.
    if (auto err = buffers_->parser.parse(padded.data(), padded.size(), false).get(e))
        return Fail("{}", simdjson::error_message(err));
    T v{};
    TRY(readFields(e, v));
    return v;
}

template Result<Station> RecordParser::Parse<Station>(std::string_view text);
template Result<Stream> RecordParser::Parse<Stream>(std::string_view text);
template Result<Sample> RecordParser::Parse<Sample>(std::string_view text);
template Result<Listener> RecordParser::Parse<Listener>(std::string_view text);
template Result<Session> RecordParser::Parse<Session>(std::string_view text);
template Result<Settings> RecordParser::Parse<Settings>(std::string_view text);

}  // namespace sonarik
