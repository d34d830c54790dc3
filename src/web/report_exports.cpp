// The exports of the reports: report.csv, the audience figures of the period
// per stream and for the station (the row "ALL"), and listener-log.csv, the
// qualified sessions in the layout royalty reporting services take for
// listener logs. Both read the same query values as the statistics page.
#include <fmt/format.h>

#include "web/csv.h"
#include "web/report.h"
#include "web/server.h"
#include "web/values.h"

namespace sonarik::web {

namespace {

void appendFigures(std::string& out, const std::string& id, const std::string& name,
                   const analytics::AudienceFigures& f) {
    AppendCSVRecord(out, {id, name, std::to_string(f.sessions), std::to_string(f.starts),
                          fmt::format("{:.3f}", f.tlhHours), fmt::format("{:.3f}", f.aas), std::to_string(f.cume),
                          std::to_string(f.atslSec), std::to_string(f.avgSessionSec), std::to_string(f.peakListeners),
                          f.peakTime.IsZero() ? "" : FormatRFC3339(f.peakTime), std::to_string(f.tslSec)});
}

}  // namespace

void Server::exportReport(Response& w, Request& r) {
    const Instant now = clock_();
    const reportQuery q = reportQueryOf(st_, r, now);
    if (reversedPeriod(q.sel)) return w.Error(400, kReversedPeriod);
    w.SetHeader("Content-Type", "text/csv");
    w.SetHeader("Content-Disposition", "attachment; filename=report.csv");
    w.stream = [index = &indexer_->Index(), q, names = StreamNames(st_.Streams()),
                station = st_.PrimaryStation().Name, now](const std::function<bool(std::string_view)>& write) {
        analytics::PeriodScan scan(*index, q.sel, now);
        const analytics::AudienceReport report = analytics::Audience(scan, q.streamIDs, q.minSessionSec, q.pollStep);
        std::string buf;
        // tsl_sec came later than the others: it goes last, where older readers do not look.
        AppendCSVRecord(buf, {"stream_id", "stream_name", "sessions", "starts", "tlh_hours", "aas", "cume", "atsl_sec",
                              "avg_session_sec", "peak_listeners", "peak_time", "tsl_sec"});
        for (size_t k = 0; k < q.streamIDs.size(); ++k)
            appendFigures(buf, q.streamIDs[k], names(q.streamIDs[k]), report.streams[k]);
        appendFigures(buf, "ALL", station, report.station);
        write(buf);
    };
}

void Server::exportListenerLog(Response& w, Request& r) {
    const Instant now = clock_();
    const reportQuery q = reportQueryOf(st_, r, now);
    if (reversedPeriod(q.sel)) return w.Error(400, kReversedPeriod);
    w.SetHeader("Content-Type", "text/csv");
    w.SetHeader("Content-Disposition", "attachment; filename=listener-log.csv");
    w.stream = [index = &indexer_->Index(), q, names = StreamNames(st_.Streams()),
                now](const std::function<bool(std::string_view)>& write) {
        ChunkedBody body(write);
        AppendCSVRecord(body.buf(), {"ip", "date_utc", "start_time_utc", "stream_name", "duration_sec", "status",
                                     "referrer", "user_agent"});
        analytics::PeriodScan scan(*index, q.sel, now);
        scan.SessionsInOrder([&](const Session& s) {
            if (s.DurationSec < q.minSessionSec) return true;
            const CivilTime c = s.Start.InUTC().Civil();
            AppendCSVRecord(body.buf(), {s.IP, DateText(c), fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second),
                                         names(s.StreamID), std::to_string(s.DurationSec), "200", "", s.Agent});
            return body.Flow();
        });
        body.Finish();
    };
}

}  // namespace sonarik::web
