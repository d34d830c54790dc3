// The field tables. FIELD names each member once: its page name is the
// member's own name, so the two cannot drift apart.
#include "model/fields.h"

namespace sonarik {

// Builds one constant table per record type, which the JSON code walks to write and read that
// record. FIELD turns the member into both a text and a member pointer, and __VA_OPT__ adds a
// comma only when flags follow: FIELD(Stream, "admin_pass", AdminPass, kNeverOnPage) gives the
// key, "AdminPass", &Stream::AdminPass and the flag. Table order is the order of writing, but
// reading accepts any order. Renaming a member changes its page name, while changing a key makes
// the reader pass over values stored under the old one.
#define FIELD(T, key, member, ...) Field<T> { key, #member, &T::member __VA_OPT__(, ) __VA_ARGS__ }

template <>
std::span<const Field<Station>> FieldsOf<Station>() {
    // The returned span only points at this array, so it must be static; a plain local would be
    // gone when the caller walks it.
    static constexpr Field<Station> kFields[] = {
        FIELD(Station, "id", ID),
        FIELD(Station, "name", Name),
    };
    return kFields;
}

template <>
std::span<const Field<Stream>> FieldsOf<Stream>() {
    // The flag on admin_pass concerns page data alone: writeFields does not test it, so the
    // password is part of the stream's JSON.
    static constexpr Field<Stream> kFields[] = {
        FIELD(Stream, "id", ID),
        FIELD(Stream, "station_id", StationID),
        FIELD(Stream, "name", Name),
        FIELD(Stream, "type", Type),
        FIELD(Stream, "host", Host),
        FIELD(Stream, "port", Port),
        FIELD(Stream, "tls", TLS),
        FIELD(Stream, "mount", Mount),
        FIELD(Stream, "sid", SID),
        FIELD(Stream, "admin_user", AdminUser),
        FIELD(Stream, "admin_pass", AdminPass, kNeverOnPage),
        FIELD(Stream, "enabled", Enabled),
    };
    return kFields;
}

template <>
std::span<const Field<Sample>> FieldsOf<Sample>() {
    // An empty err is left out of the JSON and reads back as empty, because parsing starts from a
    // fresh record. An empty song is still written.
    static constexpr Field<Sample> kFields[] = {
        FIELD(Sample, "s", StreamID),
        FIELD(Sample, "t", Time),
        FIELD(Sample, "on", Online),
        FIELD(Sample, "l", Listeners),
        FIELD(Sample, "p", Peak),
        FIELD(Sample, "br", Bitrate),
        FIELD(Sample, "song", Song),
        FIELD(Sample, "err", Err, kOmitEmpty),
    };
    return kFields;
}

template <>
std::span<const Field<Listener>> FieldsOf<Listener>() {
    // kNotInJSON works in both directions: a "key" in a listener's JSON text is passed over like
    // an unknown name, and Key stays empty after parsing.
    static constexpr Field<Listener> kFields[] = {
        FIELD(Listener, "key", Key, kNotInJSON),
        FIELD(Listener, "ip", IP),
        FIELD(Listener, "agent", Agent),
        FIELD(Listener, "connected", Connected),
        FIELD(Listener, "country", Country),
        FIELD(Listener, "country_name", CountryName),
        FIELD(Listener, "region", Region),
        FIELD(Listener, "city", City),
    };
    return kFields;
}

template <>
std::span<const Field<Session>> FieldsOf<Session>() {
    static constexpr Field<Session> kFields[] = {
        FIELD(Session, "id", ID),
        FIELD(Session, "stream_id", StreamID),
        FIELD(Session, "key", Key),
        FIELD(Session, "ip", IP),
        FIELD(Session, "agent", Agent),
        FIELD(Session, "country", Country),
        FIELD(Session, "country_name", CountryName),
        FIELD(Session, "region", Region),
        FIELD(Session, "city", City),
        FIELD(Session, "start", Start),
        FIELD(Session, "last_seen", LastSeen),
        FIELD(Session, "end", End),
        FIELD(Session, "duration_sec", DurationSec),
    };
    return kFields;
}

template <>
std::span<const Field<Settings>> FieldsOf<Settings>() {
    static constexpr Field<Settings> kFields[] = {
        FIELD(Settings, "poll_seconds", PollSeconds),
        FIELD(Settings, "retention_days", RetentionDays),
        FIELD(Settings, "session_gap_sec", SessionGapSec),
        FIELD(Settings, "min_session_sec", MinSessionSec),
        FIELD(Settings, "dashboard_user", DashboardUser),
        FIELD(Settings, "dashboard_pass", DashboardPass, kNeverOnPage),
        FIELD(Settings, "geo_auto_update", GeoAutoUpdate),
        FIELD(Settings, "geo_url", GeoURL),
        FIELD(Settings, "geo_update_days", GeoUpdateDays),
        FIELD(Settings, "port", Port),
        FIELD(Settings, "lan_access", LANAccess),
        FIELD(Settings, "other_host_names", OtherHostNames, kOmitEmpty),
        FIELD(Settings, "protect_all_pages", ProtectAllPages),
        FIELD(Settings, "alert_webhook_url", AlertWebhookURL),
        FIELD(Settings, "alert_failed_polls", AlertFailedPolls),
        FIELD(Settings, "delete_old_history", DeleteOldHistory),
        FIELD(Settings, "listener_addresses", ListenerAddresses),
        FIELD(Settings, "api_token_hash", APITokenHash, kNeverOnPage | kOmitEmpty),
    };
    return kFields;
}

#undef FIELD

}  // namespace sonarik
