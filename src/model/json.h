// The JSON forms of the records: keys in field order, `err` left out when
// empty, `end` always written, a listener's Key never written. Reading ignores
// unknown keys, matches keys without regard to case and leaves missing ones at
// their zero value; a member of the wrong type fails the record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "base/error.h"
#include "base/json_writer.h"
#include "model/records.h"

namespace sonarik {

void WriteJSON(JsonWriter& w, const Station& v);
void WriteJSON(JsonWriter& w, const Stream& v);
void WriteJSON(JsonWriter& w, const Sample& v);
void WriteJSON(JsonWriter& w, const Listener& v);
void WriteJSON(JsonWriter& w, const Session& v);
void WriteJSON(JsonWriter& w, const Settings& v);

// One record as a compact JSON line (no line break).
template <typename T>
std::string ToJSONLine(const T& v) {
    JsonWriter w;
    WriteJSON(w, v);
    return w.Take();
}

Status ReadJSON(simdjson::dom::element e, Station& out);
Status ReadJSON(simdjson::dom::element e, Stream& out);
Status ReadJSON(simdjson::dom::element e, Sample& out);
Status ReadJSON(simdjson::dom::element e, Listener& out);
Status ReadJSON(simdjson::dom::element e, Session& out);
Status ReadJSON(simdjson::dom::element e, Settings& out);

// A JSON array (or null, meaning empty) of records.
template <typename T>
Status ReadJSONList(simdjson::dom::element e, std::vector<T>& out) {
    out.clear();
    if (e.is_null()) return Ok();
    simdjson::dom::array arr;
    if (e.get_array().get(arr)) return Fail("expected an array");
    for (simdjson::dom::element item : arr) {
        T v{};
        TRY(ReadJSON(item, v));
        out.push_back(std::move(v));
    }
    return Ok();
}

// Parses JSON texts into records, reusing its buffers from one text to the
// next: the day files are read line by line in the millions.
class RecordParser {
public:
    template <typename T>
    Result<T> Parse(std::string_view text) {
        simdjson::dom::element e;
        TRY(parse(text, e));
        T v{};
        TRY(ReadJSON(e, v));
        return v;
    }

private:
    Status parse(std::string_view text, simdjson::dom::element& out);

    simdjson::dom::parser parser_;
    std::string padded_;
};

}  // namespace sonarik
