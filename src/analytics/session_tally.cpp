// The statistics page's tallies (see session_tally.h).
#include "analytics/session_tally.h"

namespace sonarik::analytics {

// Dividing first drops the seconds, so the limits compare whole minutes: 359 s is 5 minutes and
// bucket 0, 360 s is 6 and bucket 1, 7259 s is still 120 and bucket 3.
size_t ListeningBucket(int64_t durationSec) {
    const int64_t m = durationSec / 60;
    if (m <= 5) return 0;
    if (m <= 20) return 1;
    if (m <= 60) return 2;
    if (m <= 120) return 3;
    return 4;
}

void SessionTally::addPlace(std::string_view code, std::string_view name, int64_t n, Order order) {
    auto [it, added] = places_.try_emplace(PlaceKey{std::string(code), std::string(name)});
    PlaceCount& p = it->second;
    // A new entry's first starts as {0, 0}, which would sort before real orders, so added is
    // tested before the comparison.
    if (added || order < p.first) p.first = order;
    if (added) {
        p.code = code;
        p.name = name;
    }
    p.count += n;
}

void SessionTally::addRow(std::string_view country, std::string_view countryName, std::string_view agent,
                          int64_t duration, int64_t n, Order order) {
    count_ += n;
    // The duration is that of one session, hence the multiplication by n here but not for the
    // counts.
    sum_ += duration * n;
    buckets_[ListeningBucket(duration)] += n;
    agents_[std::string(agent)] += n;
    addPlace(country, countryName, n, order);
}

// Folds one session into its address's row. Each choice compares Order values, so the result
// doesn't depend on the sequence of calls.
void SessionTally::addToRow(AddressRow& row, std::string_view country, std::string_view countryName,
                            std::string_view agent, int64_t duration, Order order) {
    row.duration += duration;
    if (order < row.first) row.first = order;
    if (!country.empty() && (!row.withCountry || order < *row.withCountry)) {
        row.withCountry = order;
        row.countryLoc = Location{std::string(country), std::string(countryName)};
    }
    // Tracks the latest session even when its country code is empty; Finish falls back on it when
    // no session of the address had one.
    if (row.last < order) {
        row.last = order;
        row.lastLoc.code = country;
        row.lastLoc.name = countryName;
    }
    if (!agent.empty() && (!row.withAgent || order < *row.withAgent)) {
        row.withAgent = order;
        row.agent = agent;
    }
}

void SessionTally::Add(const Session& s) {
    // The row filter isn't applied here: the caller passes only sessions that count.
    const Order order{s.Start.UnixNanos(), seq_++};
    if (!unique_) {
        addRow(s.Country, s.CountryName, s.Agent, s.DurationSec, 1, order);
        return;
    }
    addToRow(byAddress_[s.IP], s.Country, s.CountryName, s.Agent, s.DurationSec, order);
}

void SessionTally::AddDay(const PeriodScan& scan, const SessionColumns& day) {
    const auto code = scan.StreamCode(day.texts);
    if (!code) {
        // Skipped rows use up places too, so row i stands at seq_ + i: after 100 rows, a day of 40
        // takes places 100 to 139.
        seq_ += static_cast<int64_t>(day.Rows());
        return;
    }
    const Texts& t = day.texts;
    auto orderOf = [&](size_t i) {
        return Order{Instant::FromUnix(day.startSec[i], day.startNsec[i]).UnixNanos(), seq_ + static_cast<int64_t>(i)};
    };
    if (unique_) {
        // Row pointers by the day's text code, so each address is hashed once a day. They stay
        // valid while byAddress_ grows, because unordered_map never moves its elements on a
        // rehash.
        std::vector<AddressRow*> rowOf(t.Size(), nullptr);
        for (size_t i = 0; i < day.Rows(); ++i) {
            if (!scan.Kept(day, i, *code)) continue;
            AddressRow*& row = rowOf[day.ip[i]];
            if (!row) row = &byAddress_[std::string(t.At(day.ip[i]))];
            addToRow(*row, t.At(day.country[i]), t.At(day.countryName[i]), t.At(day.agent[i]), day.durationSec[i],
                     orderOf(i));
        }
        seq_ += static_cast<int64_t>(day.Rows());
        return;
    }
    // By code first; the texts are looked up once per code of the day.
    std::vector<int64_t> perAgent(t.Size(), 0);
    struct Place {
        int64_t n = 0;
        Order first{INT64_MAX, INT64_MAX};
    };
    std::unordered_map<uint64_t, Place> perPlace;
    for (size_t i = 0; i < day.Rows(); ++i) {
        if (!scan.Kept(day, i, *code)) continue;
        const int64_t d = day.durationSec[i];
        count_ += 1;
        sum_ += d;
        buckets_[ListeningBucket(d)] += 1;
        perAgent[day.agent[i]] += 1;
        // Packs both text codes into one key, country high and name low: codes 3 and 7 give 3 *
        // 2^32 + 7. The loop below unpacks them by shift and truncation.
        Place& p = perPlace[uint64_t{day.country[i]} << 32 | day.countryName[i]];
        if (p.n++ == 0) p.first = orderOf(i);
    }
    // Codes hold for this day's texts only, so the counts are merged across days by the text
    // itself.
    for (uint32_t c = 0; c < perAgent.size(); ++c)
        if (perAgent[c] > 0) agents_[std::string(t.At(c))] += perAgent[c];
    for (const auto& [key, p] : perPlace)
        addPlace(t.At(static_cast<uint32_t>(key >> 32)), t.At(static_cast<uint32_t>(key)), p.n, p.first);
    seq_ += static_cast<int64_t>(day.Rows());
}

// Call once, after the last session: the agents and places are moved out. With unique_ set, each
// address counts as one session of its summed duration, so two of 200 s make one of 400 s, in
// bucket 1.
SessionTotals SessionTally::Finish() {
    // A merged row's location is its first session's, filled while empty by
    // each later one: the earliest with a country code, else the latest.
    for (const auto& [ip, row] : byAddress_) {
        const Location& loc = row.withCountry ? row.countryLoc : row.lastLoc;
        // The place is ordered by the address's earliest session, even if its location came from a
        // later one.
        addRow(loc.code, loc.name, row.agent, row.duration, 1, row.first);
    }
    byAddress_.clear();
    SessionTotals out;
    out.count = count_;
    out.sum = sum_;
    out.buckets = buckets_;
    out.agents = std::move(agents_);
    out.places.reserve(places_.size());
    for (auto& [key, p] : places_) out.places.push_back(std::move(p));
    return out;
}

}  // namespace sonarik::analytics
