// plays.csv: the plays of the statistics page's period and stream, one row
// each in start order, written in chunks while the days are walked (a year
// of two streams is a quarter of a million rows).
#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "analytics/plays.h"
#include "web/csv.h"
#include "web/server.h"
#include "web/stats.h"
#include "web/values.h"

namespace sonarik::web {

namespace {

// RFC 3339 in UTC with whole seconds, made on the stack; the date is worked
// out once per day (a year is a quarter of a million rows with two times each).
class UTCTimes {
public:
    std::string_view Format(const Instant& t) {
        const int64_t sec = t.UnixSeconds();
        const int64_t day = (sec >= 0 ? sec : sec - 86399) / 86400, inDay = sec - day * 86400;
        if (day != day_) {
            day_ = day;
            const CivilTime c = CivilFromDays(day);
            dateLen_ = static_cast<size_t>(fmt::format_to(buf_, FMT_COMPILE("{:04}-{:02}-{:02}T"), c.year, c.month, c.day) - buf_);
        }
        char* at = buf_ + dateLen_;
        for (int64_t part : {inDay / 3600, inDay / 60 % 60, inDay % 60}) {
            *at++ = static_cast<char>('0' + part / 10);
            *at++ = static_cast<char>('0' + part % 10);
            *at++ = ':';
        }
        at[-1] = 'Z';
        return {buf_, static_cast<size_t>(at - buf_)};
    }

private:
    int64_t day_ = INT64_MIN;
    char buf_[40] = {};
    size_t dateLen_ = 0;
};

// Listener seconds as hours with three decimals, rounded half up.
std::string_view hoursText(int64_t listenerSeconds, char (&buf)[32]) {
    const int64_t milli = (listenerSeconds * 1000 + 1800) / 3600;
    const auto end = fmt::format_to(buf, FMT_COMPILE("{}.{:03}"), milli / 1000, milli % 1000);
    return {buf, static_cast<size_t>(end - buf)};
}

// The stream's two fields of every row, written once per stream.
class StreamFields {
public:
    explicit StreamFields(StreamNames names) : names_(std::move(names)) {}
    std::string_view Of(const std::string& id) {
        auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return f.first == id; });
        if (it == fields_.end()) {
            std::string text;
            AppendCSVField(text, id);
            text += ',';
            AppendCSVField(text, names_(id));
            it = fields_.insert(fields_.end(), {id, std::move(text)});
        }
        return it->second;
    }

private:
    StreamNames names_;
    std::vector<std::pair<std::string, std::string>> fields_;
};

// A play's row; numbers are formatted on the stack too. The times begin with
// a digit and hold no comma: they go out as they are.
void appendRow(std::string& out, const analytics::Play& p, std::string_view streamFields, UTCTimes& starts,
               UTCTimes& ends) {
    out.append(starts.Format(p.start)).append(",").append(ends.Format(p.end)).append(",").append(streamFields);
    out += ',';
    char hours[32];
    const fmt::format_int atStart(p.listenersAtStart), peak(p.peakListeners), performances(p.performances);
    AppendCSVRecord(out, {p.artist, p.title, {atStart.data(), atStart.size()}, {peak.data(), peak.size()},
                          hoursText(p.listenerSeconds, hours), {performances.data(), performances.size()}});
}

}  // namespace

void Server::exportPlays(Response& w, Request& r) {
    const Instant now = clock_();
    const sessionSelection sel = selectionOf(st_, r, now);
    if (reversedPeriod(sel)) return w.Error(400, kReversedPeriod);
    const int64_t step = pollStepOf(st_), minSessionSec = st_.GetSettings().MinSessionSec;
    w.SetHeader("Content-Type", "text/csv");
    w.SetHeader("Content-Disposition", "attachment; filename=plays.csv");
    w.stream = [index = &indexer_->Index(), sel, now, names = StreamNames(st_.Streams()), step,
                minSessionSec](const std::function<bool(std::string_view)>& write) {
        ChunkedBody body(write);
        // performances came later than the others: it goes last, where older readers do not look.
        AppendCSVRecord(body.buf(), {"start_utc", "end_utc", "stream_id", "stream_name", "artist", "title",
                                     "listeners_at_start", "peak_listeners", "listening_hours", "performances"});
        UTCTimes starts, ends;
        StreamFields streams(names);
        analytics::PeriodScan scan(*index, {sel.From, sel.To, sel.Stream}, now);
        analytics::PlaysInOrder(scan, step, minSessionSec, [&](const analytics::Play& p) {
            appendRow(body.buf(), p, streams.Of(p.streamID), starts, ends);
            return body.Flow();
        });
        body.Finish();
    };
}

}  // namespace sonarik::web
