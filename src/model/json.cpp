// One table of fields per record drives both directions, so the key order and
// names cannot drift apart between writing and reading.
#include "model/json.h"
#include "base/text.h"

#include <initializer_list>
#include <variant>

namespace sonarik {

namespace {

enum Flags { kNone = 0, kOmitEmpty = 1, kNotInJSON = 2 };

template <typename T>
struct Field {
    std::string_view key;
    std::variant<std::string T::*, int64_t T::*, bool T::*, Instant T::*> member;
    int flags = kNone;
};

template <typename T>
void writeFields(JsonWriter& w, const T& v, std::initializer_list<Field<T>> fields) {
    w.BeginObject();
    for (const Field<T>& f : fields) {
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
Status readFields(simdjson::dom::element e, T& out, std::initializer_list<Field<T>> fields) {
    if (e.is_null()) return Ok();
    simdjson::dom::object obj;
    if (e.get_object().get(obj)) return Fail("expected an object");
    // Keys usually come in the order the program writes them: try the field
    // after the last match first.
    const Field<T>* begin = fields.begin();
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

#define STATION_FIELDS {{"id", &Station::ID}, {"name", &Station::Name}}

#define STREAM_FIELDS                                                                                       \
    {{"id", &Stream::ID},               {"station_id", &Stream::StationID}, {"name", &Stream::Name},          \
     {"type", &Stream::Type},           {"host", &Stream::Host},            {"port", &Stream::Port},          \
     {"tls", &Stream::TLS},             {"mount", &Stream::Mount},          {"sid", &Stream::SID},            \
     {"admin_user", &Stream::AdminUser}, {"admin_pass", &Stream::AdminPass}, {"enabled", &Stream::Enabled}}

#define SAMPLE_FIELDS                                                                                 \
    {{"s", &Sample::StreamID}, {"t", &Sample::Time},       {"on", &Sample::Online},   {"l", &Sample::Listeners}, \
     {"p", &Sample::Peak},     {"br", &Sample::Bitrate},   {"song", &Sample::Song},   {"err", &Sample::Err, kOmitEmpty}}

#define LISTENER_FIELDS                                                                               \
    {{"key", &Listener::Key, kNotInJSON}, {"ip", &Listener::IP},         {"agent", &Listener::Agent}, \
     {"connected", &Listener::Connected},    {"country", &Listener::Country},                           \
     {"country_name", &Listener::CountryName}, {"region", &Listener::Region}, {"city", &Listener::City}}

#define SESSION_FIELDS                                                                                     \
    {{"id", &Session::ID},         {"stream_id", &Session::StreamID},       {"key", &Session::Key},           \
     {"ip", &Session::IP},         {"agent", &Session::Agent},              {"country", &Session::Country},   \
     {"country_name", &Session::CountryName}, {"region", &Session::Region}, {"city", &Session::City},         \
     {"start", &Session::Start},   {"last_seen", &Session::LastSeen},       {"end", &Session::End},           \
     {"duration_sec", &Session::DurationSec}}

#define SETTINGS_FIELDS                                                                                  \
    {{"poll_seconds", &Settings::PollSeconds},     {"retention_days", &Settings::RetentionDays},          \
     {"session_gap_sec", &Settings::SessionGapSec}, {"dashboard_user", &Settings::DashboardUser},         \
     {"dashboard_pass", &Settings::DashboardPass}, {"geo_auto_update", &Settings::GeoAutoUpdate},          \
     {"geo_url", &Settings::GeoURL},               {"geo_update_days", &Settings::GeoUpdateDays},          \
     {"port", &Settings::Port},                    {"lan_access", &Settings::LANAccess},                \
     {"protect_all_pages", &Settings::ProtectAllPages}}

}  // namespace

Status RecordParser::parse(std::string_view text, simdjson::dom::element& out) {
    padded_.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    padded_.assign(text);
    if (auto err = parser_.parse(padded_.data(), padded_.size(), false).get(out))
        return Fail("{}", simdjson::error_message(err));
    return Ok();
}

void WriteJSON(JsonWriter& w, const Station& v) { writeFields<Station>(w, v, STATION_FIELDS); }
void WriteJSON(JsonWriter& w, const Stream& v) { writeFields<Stream>(w, v, STREAM_FIELDS); }
void WriteJSON(JsonWriter& w, const Sample& v) { writeFields<Sample>(w, v, SAMPLE_FIELDS); }
void WriteJSON(JsonWriter& w, const Listener& v) { writeFields<Listener>(w, v, LISTENER_FIELDS); }
void WriteJSON(JsonWriter& w, const Session& v) { writeFields<Session>(w, v, SESSION_FIELDS); }
void WriteJSON(JsonWriter& w, const Settings& v) { writeFields<Settings>(w, v, SETTINGS_FIELDS); }

Status ReadJSON(simdjson::dom::element e, Station& out) { return readFields<Station>(e, out, STATION_FIELDS); }
Status ReadJSON(simdjson::dom::element e, Stream& out) { return readFields<Stream>(e, out, STREAM_FIELDS); }
Status ReadJSON(simdjson::dom::element e, Sample& out) { return readFields<Sample>(e, out, SAMPLE_FIELDS); }
Status ReadJSON(simdjson::dom::element e, Listener& out) { return readFields<Listener>(e, out, LISTENER_FIELDS); }
Status ReadJSON(simdjson::dom::element e, Session& out) { return readFields<Session>(e, out, SESSION_FIELDS); }
Status ReadJSON(simdjson::dom::element e, Settings& out) { return readFields<Settings>(e, out, SETTINGS_FIELDS); }

}  // namespace sonarik
