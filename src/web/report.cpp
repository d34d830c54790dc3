// The request behind the reports, and their figures (see report.h).
#include "web/report.h"

namespace sonarik::web {

reportQuery reportQueryOf(const Store& st, const sessionSelection& sel) {
    reportQuery q;
    q.sel = {sel.From, sel.To, sel.Stream};
    q.streamIDs = streamsSummed(st.Streams(), sel.Stream);
    q.minSessionSec = st.GetSettings().MinSessionSec;
    q.pollStep = pollStepOf(st);
    return q;
}

// Reads period and stream from the request, then leaves the rest to the overload above.
reportQuery reportQueryOf(const Store& st, const Request& r, const Instant& now) {
    return reportQueryOf(st, selectionOf(st, r, now));
}

reportFigures reportOf(analytics::DayIndex& index, const reportQuery& q, const Instant& now) {
    // The inner block ends the first scan before the second one opens. Both periods use the same
    // streamIDs, threshold and step, because figureRows pairs now.streams[i] with
    // previous.streams[i] by index.
    reportFigures out;
    {
        analytics::PeriodScan scan(index, q.sel, now);
        out.now = analytics::Audience(scan, q.streamIDs, q.minSessionSec, q.pollStep);
    }
    analytics::PeriodScan scan(index, analytics::PreviousPeriod(q.sel), now);
    out.previous = analytics::Audience(scan, q.streamIDs, q.minSessionSec, q.pollStep);
    return out;
}

}  // namespace sonarik::web
