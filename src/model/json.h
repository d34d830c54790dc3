// The JSON forms of the records: keys in field order, `err` left out when
// empty, `end` always written, a listener's Key never written. Reading ignores
// unknown keys, matches keys without regard to case and leaves missing ones at
// their zero value; a member of the wrong type fails the record. The JSON
// parser stays behind this header: callers hand over text.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// A member of a JSON object and where it is read to: a list of records (from
// an array, or null meaning empty) or one record.
struct JSONMember {
    std::string_view key;
    std::variant<std::vector<Station>*, std::vector<Stream>*, std::vector<Session>*, Settings*> into;
};

// The object in text, member by member: one whose key matches a member's
// (without regard to case) is read into its place, the others are ignored;
// null reads as an empty object. Fails on the first member that does not read.
Status ReadJSONObject(std::string_view text, std::initializer_list<JSONMember> members);

// The records of a JSON array (null: none), each read on its own so that one
// that does not read costs only itself; an error when text is no array.
// Defined for Session (the open sessions kept across a restart).
template <typename T>
Result<std::vector<Result<T>>> ReadJSONArray(std::string_view text);

// Parses JSON texts into records, reusing its buffers from one text to the
// next: the day files are read line by line in the millions.
class RecordParser {
public:
    RecordParser();
    ~RecordParser();
    RecordParser(const RecordParser&) = delete;
    RecordParser& operator=(const RecordParser&) = delete;

    // Defined for the six records.
    template <typename T>
    Result<T> Parse(std::string_view text);

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

}  // namespace sonarik
