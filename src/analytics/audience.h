// The audience figures advertisers and royalty bodies ask for, per stream and
// for the station: qualified sessions (at least a minimum length), starts,
// listening hours within the period and the average audience they make, the
// cumulative audience of distinct listeners (address and player), the time
// each of them spent listening, the peak of the summed listener series, and
// the places ranked by listening hours. One pass over the sessions and one
// over the samples of the period.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytics/period_scan.h"
#include "base/instant.h"

namespace sonarik::analytics {

// The names are the webcast industry's: TLH the hours listened, AAS the
// average audience (TLH / hours of the period), CUME the distinct listeners,
// TSL the time spent listening per listener (TLH / CUME), AS the active
// sessions (qualified sessions with listening time in the period), SS the
// session starts (those of them that began in it), ATSL the average time
// spent listening per active session (TLH / AS).
struct AudienceFigures {
    int64_t sessions = 0;       // qualified sessions
    int64_t active = 0;         // AS: of those, the ones with listening time in the period
    int64_t starts = 0;         // SS: of the active ones, those starting within the period
    int64_t listeningNsec = 0;  // sum of their overlaps with the period
    int64_t cume = 0;           // distinct (address, agent) pairs
    double tlhHours = 0, aas = 0;
    int64_t tslSec = 0, atslSec = 0, avgSessionSec = 0;
    int64_t peakListeners = 0;
    Instant peakTime;  // local; zero when the period has no samples
};

struct PlaceHours {
    std::string label;
    double hours = 0;
    bool operator==(const PlaceHours&) const = default;
};

struct AudienceReport {
    std::vector<AudienceFigures> streams;  // one per id of streamIDs, in that order
    // Every qualified session the scan keeps (with no stream selected, also
    // those of streams no longer configured, as the statistics page lists
    // them); the peak of the samples of streamIDs summed, as the chart.
    AudienceFigures station;
    // The station's ten places with the most listening hours (hours
    // descending, then label): "Region, Country" and "City, Region, Country",
    // empty parts left out; sessions without a region (city) are not ranked.
    std::vector<PlaceHours> regions, cities;
};

// The figures of the scan's selection for the streams given (distinct ids),
// counting sessions of at least minSessionSec seconds; the peak is that of
// the chart's series (chart_series.h), pollStep counting for a day whose
// samples give no step (not positive: 30).
AudienceReport Audience(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t minSessionSec,
                        int64_t pollStep);

// The period of the same length ending where sel begins, for the same stream.
Selection PreviousPeriod(const Selection& sel);

// The change from before to now in percent; nothing when before is 0.
std::optional<double> PercentChange(double before, double now);

}  // namespace sonarik::analytics
