// Filling, ordering and reading back the in-memory columns (see columns.h).
#include "analytics/columns.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace sonarik::analytics {

// Compares against each text in turn, since Texts keeps no hash table; a text the day never used
// gives nullopt.
std::optional<uint32_t> Texts::Find(std::string_view text) const {
    for (uint32_t code = 0; code < Size(); ++code)
        if (At(code) == text) return code;
    return std::nullopt;
}

// Probes linearly from the hash's slot until it meets the text or an empty slot. The loop ends
// because grow keeps at least half the slots empty.
uint32_t TextsBuilder::Code(std::string_view text) {
    const size_t hash = std::hash<std::string_view>{}(text);
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    for (; slots_[at] != kEmpty; at = (at + 1) & mask) {
        const uint32_t code = slots_[at];
        if (hashes_[code] == hash && out_.At(code) == text) return code;
    }
    // The new code is the count of texts before this one, and the pushed offset marks where its
    // bytes end: after "ab" and "c" the offsets are 0, 2, 3.
    const auto code = static_cast<uint32_t>(out_.Size());
    out_.bytes.insert(out_.bytes.end(), text.begin(), text.end());
    out_.offsets.push_back(static_cast<uint32_t>(out_.bytes.size()));
    hashes_.push_back(hash);
    // Must come before grow, which changes the mask that at was computed with. With 64 slots the
    // 33rd text triggers it (66 > 64).
    slots_[at] = code;
    if (2 * hashes_.size() > slots_.size()) grow();
    return code;
}

void TextsBuilder::grow() {
    slots_.assign(2 * slots_.size(), kEmpty);
    const size_t mask = slots_.size() - 1;
    // Codes stand for distinct texts, so they are placed again by their stored hashes without
    // comparing any bytes.
    for (uint32_t code = 0; code < hashes_.size(); ++code) {
        size_t at = hashes_[code] & mask;
        while (slots_[at] != kEmpty) at = (at + 1) & mask;
        slots_[at] = code;
    }
}

// Adds one value to every column so that rows stay aligned. t must be the builder over this
// object's own texts, or the codes would point into another dictionary.
void SessionColumns::Append(const Session& s, TextsBuilder& t) {
    startSec.push_back(s.Start.UnixSeconds());
    startNsec.push_back(s.Start.Nanos());
    startOffset.push_back(s.Start.OffsetSeconds());
    endSec.push_back(s.End.UnixSeconds());
    endNsec.push_back(s.End.Nanos());
    endOffset.push_back(s.End.OffsetSeconds());
    lastSeenSec.push_back(s.LastSeen.UnixSeconds());
    lastSeenNsec.push_back(s.LastSeen.Nanos());
    lastSeenOffset.push_back(s.LastSeen.OffsetSeconds());
    durationSec.push_back(s.DurationSec);
    stream.push_back(t.Code(s.StreamID));
    ip.push_back(t.Code(s.IP));
    agent.push_back(t.Code(s.Agent));
    country.push_back(t.Code(s.Country));
    countryName.push_back(t.Code(s.CountryName));
    region.push_back(t.Code(s.Region));
    city.push_back(t.Code(s.City));
}

void SessionColumns::SortByStart() {
    std::vector<uint32_t> order(Rows());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (startSec[a] != startSec[b]) return startSec[a] < startSec[b];
        return startNsec[a] < startNsec[b];
    });
    // order is a permutation, so ascending means the rows already stand in place and no column
    // needs copying.
    if (std::is_sorted(order.begin(), order.end())) return;
    ForEach([&](int, auto& column) {
        auto sorted = column;
        // order[i] is the old row that moves to i: starts 30, 10, 20 give the order 1, 2, 0.
        for (size_t i = 0; i < order.size(); ++i) sorted[i] = column[order[i]];
        column.swap(sorted);
    });
}

Session SessionColumns::At(size_t row) const {
    Session s;
    s.StreamID = texts.At(stream[row]);
    s.IP = texts.At(ip[row]);
    s.Agent = texts.At(agent[row]);
    s.Country = texts.At(country[row]);
    s.CountryName = texts.At(countryName[row]);
    s.Region = texts.At(region[row]);
    s.City = texts.At(city[row]);
    s.Start = Start(row);
    s.End = End(row);
    s.LastSeen = Instant::FromUnix(lastSeenSec[row], lastSeenNsec[row], lastSeenOffset[row]);
    s.DurationSec = durationSec[row];
    return s;
}

// Checks every row's end, as the session that starts last need not end last.
SessionSpan SpanOf(const SessionColumns& day) {
    SessionSpan span;
    for (size_t i = 0; i < day.Rows(); ++i) {
        if (std::tie(day.startSec[i], day.startNsec[i]) < std::tie(span.firstSec, span.firstNsec))
            span.firstSec = day.startSec[i], span.firstNsec = day.startNsec[i];
        if (std::tie(span.lastSec, span.lastNsec) < std::tie(day.endSec[i], day.endNsec[i]))
            span.lastSec = day.endSec[i], span.lastNsec = day.endNsec[i];
    }
    return span;
}

// Leaves step alone, which holds one value for the day and not one per row.
void SampleColumns::Append(const Sample& s, TextsBuilder& t) {
    timeSec.push_back(s.Time.UnixSeconds());
    timeNsec.push_back(s.Time.Nanos());
    timeOffset.push_back(s.Time.OffsetSeconds());
    stream.push_back(t.Code(s.StreamID));
    listeners.push_back(s.Listeners);
    online.push_back(s.Online ? 1 : 0);
    song.push_back(t.Code(s.Song));
}

}  // namespace sonarik::analytics
