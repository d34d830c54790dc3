// The statistics page's figures: period parsing, the per-address merge, the
// rankings and buckets, and the streaming aggregator behind the page.
#include "web/stats.h"

#include <algorithm>

#include <fmt/format.h>

#include "web/funcs.h"

namespace sonarik::web {

namespace {

// False when s is too short, so a true result also proves that the n characters exist. Signs and
// spaces do not count as digits.
bool digitsAt(std::string_view s, size_t from, size_t n) {
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Checks nothing itself: digitsAt must have accepted the same range first. For "2024-03-09", from
// 5 and n 2 give 0, then 0 * 10 + 3 = 3.
int number(std::string_view s, size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// m must be 1 to 12, as it indexes the table.
int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 does not.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD" at the start of s, a valid calendar date.
std::optional<CivilTime> readDate(std::string_view s) {
    // The length is tested before s[4] and s[7] are read. Text after the tenth character is
    // ignored here and left to the callers.
    if (!digitsAt(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digitsAt(s, 5, 2) || s[7] != '-' ||
        !digitsAt(s, 8, 2))
        return std::nullopt;
    CivilTime c;
    c.year = number(s, 0, 4);
    c.month = number(s, 5, 2);
    c.day = number(s, 8, 2);
    // The month is tested first, because daysInMonth must not be called with one out of range.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysInMonth(c.year, c.month)) return std::nullopt;
    return c;
}

}  // namespace

std::optional<CivilTime> parseLocalDate(std::string_view s) {
    // Rejects the trailing text that readDate would let pass.
    if (s.size() != 10) return std::nullopt;
    return readDate(s);
}

// Seconds are dropped, not rounded: 14:05:59 gives "T14:05". parseLocalDateTime reads this form
// back.
std::string inputValue(const Instant& t) {
    CivilTime c = t.InLocal().Civil();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

std::optional<CivilTime> parseLocalDateTime(std::string_view s) {
    auto c = readDate(s);
    if (!c || s.size() < 11 || s[10] != 'T') return std::nullopt;
    std::string_view rest = s.substr(11);
    // The hour may have one or two digits, the minute has two.
    size_t hourLen = digitsAt(rest, 0, 2) ? 2 : digitsAt(rest, 0, 1) ? 1 : 0;
    // The exact length rules out seconds and other trailing text: "9:05" has hourLen 1 and size 4
    // and passes, "9:5" and "09:05:00" do not.
    if (hourLen == 0 || rest.size() != hourLen + 3 || rest[hourLen] != ':' || !digitsAt(rest, hourLen + 1, 2))
        return std::nullopt;
    c->hour = number(rest, 0, hourLen);
    c->minute = number(rest, hourLen + 1, 2);
    if (c->hour > 23 || c->minute > 59) return std::nullopt;
    return c;
}

namespace {

// The presets and their length in days.
constexpr std::pair<std::string_view, int64_t> kPresets[] = {{"1d", 1}, {"1w", 7}, {"1m", 30}, {"3m", 90}, {"1y", 365}};

}  // namespace

bool knownPeriod(std::string_view text) {
    for (const auto& preset : kPresets)
        if (text == preset.first) return true;
    return text == "all";
}

std::string periodShown(const Request& r) {
    std::string period = r.Query("period");
    // A given period wins over "from", in the same order as parseRange decides.
    if (period.empty() && r.Query("from").empty()) period = "1d";
    return period;
}

std::pair<Instant, Instant> parseRange(const Request& r, const Instant& now, const HistoryStart& historyStart) {
    const Instant end = now.InLocal();
    const Instant dayBefore = now.AddSeconds(-86400).InLocal();
    const std::string period = r.Query("period");
    // Presets count days of 86400 seconds back from now, so "1w" starts 604800 seconds ago,
    // whatever the clock changes between. "from" and "to" are then ignored.
    for (const auto& [name, days] : kPresets)
        if (period == name) return {now.AddSeconds(-days * 86400).InLocal(), end};
    if (period == "all") return {historyStart().value_or(dayBefore), end};

    // An unknown period also ends up here. A "from" or "to" that cannot be read keeps its default
    // without an error, and the ends are not swapped when reversed.
    Instant from = dayBefore, to = end;
    if (std::string f = r.Query("from"); !f.empty()) {
        if (auto dt = parseLocalDateTime(f)) from = Instant::FromLocalCivil(*dt);
        else if (auto d = parseLocalDate(f)) from = Instant::FromLocalCivil(*d);
    }
    // A bare "2024-02-29" ends at 2024-03-01 00:00: adding 1 to the day number carries over into
    // the next month.
    if (std::string t = r.Query("to"); !t.empty()) {
        if (auto dt = parseLocalDateTime(t)) {
            to = Instant::FromLocalCivil(*dt);
        } else if (auto d = parseLocalDate(t)) {
            // The whole day: up to the next local midnight, which is not always 24 hours away.
            to = Instant::FromLocalCivil(CivilFromDays(DaysFromCivil(d->year, d->month, d->day) + 1));
        }
    }
    return {from, to};
}

void AddressMerger::Add(const Session& s) {
    // rows_.size() is the index the new row is about to get; for a known address try_emplace
    // leaves the stored index alone. Take moves the rows out but keeps these indexes, so nothing
    // may be added after it.
    auto [it, added] = rowOf_.try_emplace(s.IP, rows_.size());
    if (added) {
        rows_.push_back(s);
        return;
    }
    Session& row = rows_[it->second];
    row.DurationSec += s.DurationSec;
    if (s.Start < row.Start) row.Start = s.Start;
    // The four place fields are taken together from one session, so a city never ends up beside
    // another session's country.
    if (row.Country.empty()) {
        row.Country = s.Country;
        row.CountryName = s.CountryName;
        row.Region = s.Region;
        row.City = s.City;
    }
    if (row.Agent.empty()) row.Agent = s.Agent;
}

std::vector<labelCount> topN(const std::unordered_map<std::string, int64_t>& counts, size_t n) {
    std::vector<labelCount> out;
    out.reserve(counts.size());
    for (const auto& [label, count] : counts) out.push_back({label, count});
    // The map has no fixed order, so ties need the label to give the same ranking each time. With
    // a: 3, b: 5, c: 3 and n = 2 the result is b, a.
    std::sort(out.begin(), out.end(), [](const labelCount& a, const labelCount& b) {
        if (a.Count != b.Count) return a.Count > b.Count;
        return a.Label < b.Label;
    });
    if (out.size() > n) out.resize(n);
    return out;
}

sessionStats StatsAggregator::Finish() {
    analytics::SessionTotals t = tally_.Finish();
    sessionStats out;
    out.Count = t.count;
    // Without sessions the average is 0 instead of a division by zero; 200 seconds over 3 sessions
    // give 66.
    out.Avg = t.count > 0 ? t.sum / t.count : 0;
    CountryTally countries;
    for (const analytics::PlaceCount& p : t.places) countries.Add(p.code, p.name, p.first, p.count);
    out.Countries = countries.Sorted();
    // Cut only after sorting, so the leading countries are the ones kept.
    if (out.Countries.size() > 10) out.Countries.resize(10);
    std::unordered_map<std::string, int64_t> players;
    // Agents of the same player type are added up before the ranking, so topN compares whole
    // players and not single agent strings.
    for (const auto& [agent, n] : t.agents) players[playerType(agent)] += n;
    out.Players = topN(players, 10);
    // Labels and counts are paired by index, so both must keep the same order. Empty buckets stay
    // in the list with a count of 0.
    for (size_t i = 0; i < kBucketLabels.size(); ++i) out.Buckets.push_back({std::string(kBucketLabels[i]), t.buckets[i]});
    return out;
}

sessionStats statsOfScan(analytics::PeriodScan& scan, bool unique) {
    // The figures stream through the days instead of holding the sessions.
    StatsAggregator agg(unique);
    // Finish may run only after the scan has handed over its days, since the totals are complete
    // only then.
    scan.SessionDays(analytics::SessionTally::kColumns,
                     [&](const analytics::SessionColumns& day) { agg.AddDay(scan, day); });
    return agg.Finish();
}

}  // namespace sonarik::web
