// /metrics: the recording's state for Prometheus in its text format. Per
// stream (labelled by its ID, name and server kind) the figures of the last
// poll and the counts of polls since start; for the program the geo database,
// the day files, the sessions closed, the answers of the web front and the
// start time. Counters start again at zero when the program starts; the start
// time tells a scraper so.
#include <optional>

#include "base/instant.h"
#include "web/prometheus.h"
#include "web/server.h"

namespace sonarik::web {

namespace {

using Kind = PrometheusText::Kind;

// Seconds since 1970 with their fraction, as Prometheus timestamps are.
double unixSeconds(const Instant& t) { return static_cast<double>(t.UnixSeconds()) + t.Nanos() / 1e9; }

struct StreamMetric {
    const char* name;
    Kind kind;
    const char* help;
    // Nothing leaves the stream out of the family (a time it does not have yet).
    std::optional<double> (*value)(const LiveStreamState&);
};

constexpr StreamMetric kStreamMetrics[] = {
    {"sonarik_stream_listeners", Kind::Gauge, "Listeners connected at the last poll.",
     [](const LiveStreamState& s) -> std::optional<double> { return s.sample.Listeners; }},
    {"sonarik_stream_online", Kind::Gauge, "1 when the last poll reached the stream, 0 otherwise.",
     [](const LiveStreamState& s) -> std::optional<double> { return s.sample.Online ? 1 : 0; }},
    {"sonarik_stream_peak_listeners", Kind::Gauge, "Peak listener count as reported by the streaming server.",
     [](const LiveStreamState& s) -> std::optional<double> { return s.sample.Peak; }},
    // In bytes, Prometheus's base unit of data (promtool refuses bits): 128 kbit/s is 16000.
    {"sonarik_stream_bitrate_bytes_per_second", Kind::Gauge,
     "Bit rate of the stream as the server reports it, in bytes per second (0 when unknown).",
     [](const LiveStreamState& s) -> std::optional<double> { return s.sample.Bitrate * 1000.0 / 8; }},
    {"sonarik_stream_open_sessions", Kind::Gauge,
     "Open listening sessions, including listeners missing for less than the session gap.",
     [](const LiveStreamState& s) -> std::optional<double> { return s.active; }},
    {"sonarik_stream_polls_total", Kind::Counter, "Polls of the stream since the program started.",
     [](const LiveStreamState& s) -> std::optional<double> { return s.polls.Polls; }},
    {"sonarik_stream_poll_failures_total", Kind::Counter, "Polls of the stream that failed since the program started.",
     [](const LiveStreamState& s) -> std::optional<double> { return s.polls.Failed; }},
    {"sonarik_stream_last_poll_duration_seconds", Kind::Gauge, "How long the last poll of the stream took.",
     [](const LiveStreamState& s) -> std::optional<double> {
         if (s.polls.Polls == 0) return std::nullopt;
         return std::chrono::duration<double>(s.polls.LastTook).count();
     }},
    {"sonarik_stream_last_success_timestamp_seconds", Kind::Gauge,
     "Unix time of the last successful poll of the stream since the program started.",
     [](const LiveStreamState& s) -> std::optional<double> {
         if (s.polls.LastSuccess.IsZero()) return std::nullopt;
         return unixSeconds(s.polls.LastSuccess);
     }},
};

void writeStreams(PrometheusText& out, const std::vector<LiveStreamState>& streams) {
    for (const StreamMetric& m : kStreamMetrics) {
        out.Family(m.name, m.kind, m.help);
        for (const LiveStreamState& s : streams) {
            const std::optional<double> v = m.value(s);
            if (!v) continue;
            out.Sample({{"stream_id", s.stream.ID}, {"stream_name", s.stream.Name}, {"kind", s.stream.Type}}, *v);
        }
    }
}

void writeDayFiles(PrometheusText& out, const DayFiles& days) {
    const DayFiles::Tally samples = days.Count(kSamplesDir), sessions = days.Count(kSessionsDir);
    out.Family("sonarik_day_files", Kind::Gauge, "Day files in the data directory, by kind.");
    out.Sample({{"kind", kSamplesDir}}, static_cast<double>(samples.files));
    out.Sample({{"kind", kSessionsDir}}, static_cast<double>(sessions.files));
    out.Family("sonarik_day_files_bytes", Kind::Gauge, "Size of the day files together, by kind.");
    out.Sample({{"kind", kSamplesDir}}, static_cast<double>(samples.bytes));
    out.Sample({{"kind", kSessionsDir}}, static_cast<double>(sessions.bytes));
}

}  // namespace

void Server::writeGeoMetrics(PrometheusText& out, const Instant& now) const {
    out.Family("sonarik_geo_database_loaded", Kind::Gauge, "1 when a geo database is loaded, 0 otherwise.");
    out.Sample(geoLoaded() ? 1 : 0);
    out.Family("sonarik_geo_database_ranges", Kind::Gauge, "Address ranges in the loaded geo database.");
    out.Sample(geo_ ? static_cast<double>(geo_->Ranges()) : 0);
    out.Family("sonarik_geo_database_age_seconds", Kind::Gauge,
               "Age of the loaded geo database: since it was downloaded, or since its file last changed.");
    if (!geoLoaded()) return;
    if (const Instant made = geo_->DataTime(); !made.IsZero()) out.Sample(NanosBetween(made, now) / 1e9);
}

void Server::handleMetrics(Response& w, Request&) {
    const Instant now = clock_();
    PrometheusText out;
    writeStreams(out, st_.Live());
    writeGeoMetrics(out, now);
    writeDayFiles(out, DayFiles(st_.Dir()));
    out.Family("sonarik_sessions_closed_total", Kind::Counter,
               "Listening sessions closed and written to the day files since the program started.");
    out.Sample(static_cast<double>(st_.SessionsClosed()));
    out.Family("sonarik_http_requests_total", Kind::Counter,
               "Answers of the web interface since the program started, by route and status.");
    for (const RequestCounts::Count& c : requests_.All()) {
        const std::string status = std::to_string(c.status);
        out.Sample({{"route", c.route}, {"status", status}}, static_cast<double>(c.answers));
    }
    out.Family("sonarik_process_start_time_seconds", Kind::Gauge, "Unix time when the program started.");
    out.Sample(unixSeconds(ProcessStartTime()));
    w.SetHeader("Content-Type", kPrometheusContentType);
    w.SetHeader("Cache-Control", "no-store");
    w.Write(out.Text());
}

}  // namespace sonarik::web
