// The figures of a period worked out plainly from the day files, for the
// differential tests: the files read line by line with no index, every rule
// written out the long way (a session of the period overlaps it by more than
// 0 s; one value per stream per bucket of its day's step; a sample stands for
// the time to its stream's next one, at most twice the step; TLH, AAS, CUME,
// TSL, ATSL, AS and SS by their definitions; plays and their performances
// counted session by play). Nothing here calls the analytics library, so the
// product's answers are checked against a second computation, not a copy.
#pragma once

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/instant.h"
#include "model/json.h"
#include "store/day_files.h"

namespace sonarik::testing::plain {

constexpr int64_t kNsecPerSec = 1'000'000'000;

// One day file of samples: its lines in time order (equal times in the
// file's order) and its step, the lower median of the positive whole-second
// gaps between consecutive samples of one stream (0 when there is none).
struct SampleDay {
    std::vector<Sample> samples;
    int64_t step = 0;
};

struct History {
    std::vector<Session> sessions;  // every session day file in date order, line by line
    std::vector<SampleDay> days;    // every sample day file in date order
};

inline std::vector<std::filesystem::path> dayFiles(const std::string& dir, const char* kind) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path at = std::filesystem::path(dir) / kind;
    if (!std::filesystem::exists(at)) return files;
    for (const auto& e : std::filesystem::directory_iterator(at)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

inline int64_t stepOf(std::vector<Sample> day) {
    std::stable_sort(day.begin(), day.end(), [](const Sample& a, const Sample& b) {
        return std::tie(a.StreamID, a.Time) < std::tie(b.StreamID, b.Time);
    });
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < day.size(); ++i) {
        const int64_t gap = day[i].Time.UnixSeconds() - day[i - 1].Time.UnixSeconds();
        if (day[i].StreamID == day[i - 1].StreamID && gap > 0) gaps.push_back(gap);
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps.empty() ? 0 : gaps[(gaps.size() - 1) / 2];
}

inline History ReadHistory(const std::string& dir) {
    History h;
    RecordParser parser;
    for (const auto& file : dayFiles(dir, kSessionsDir)) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (auto s = parser.Parse<Session>(line)) h.sessions.push_back(*s);
    }
    for (const auto& file : dayFiles(dir, kSamplesDir)) {
        SampleDay& day = h.days.emplace_back();
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (auto s = parser.Parse<Sample>(line)) day.samples.push_back(*s);
        day.step = stepOf(day.samples);
        std::stable_sort(day.samples.begin(), day.samples.end(),
                         [](const Sample& a, const Sample& b) { return a.Time < b.Time; });
    }
    return h;
}

struct Period {
    Instant from, to;
    std::string stream;  // "" for every stream, deleted ones included
};

inline bool wanted(const Period& p, const std::string& stream) { return p.stream.empty() || p.stream == stream; }

// The sessions of the period in page order: those that overlap it by more
// than 0 s, ascending by start, equal starts in the order given.
inline std::vector<Session> SessionsOf(const std::vector<Session>& all, const Period& p) {
    std::vector<Session> out;
    if (p.to < p.from) return out;
    for (const Session& s : all)
        if (wanted(p, s.StreamID) && s.Start < p.to && p.from < s.End) out.push_back(s);
    std::stable_sort(out.begin(), out.end(), [](const Session& a, const Session& b) { return a.Start < b.Start; });
    return out;
}

inline int64_t overlapNsec(const Session& s, const Period& p) {
    return std::max<int64_t>(0, NanosBetween(std::max(s.Start, p.from), std::min(s.End, p.to)));
}

// The step a sample of the day counts with.
inline int64_t stepOr(int64_t step, int64_t fallback) { return step > 0 ? step : std::max<int64_t>(fallback, 1); }

// Every sample of the period of the streams in ids, in day order and time
// order within a day (equal times in the file's order), with its day's step.
struct Timed {
    const Sample* sample;
    int64_t step;
};
inline std::vector<Timed> samplesOf(const History& h, const Period& p, const std::vector<std::string>& ids,
                                    int64_t fallback) {
    std::vector<Timed> out;
    for (const SampleDay& day : h.days) {
        for (const Sample& s : day.samples) {
            if (s.Time < p.from || p.to < s.Time) continue;
            if (std::find(ids.begin(), ids.end(), s.StreamID) == ids.end()) continue;
            out.push_back({&s, stepOr(day.step, fallback)});
        }
    }
    return out;
}

// One bucket of the chart: its start (a multiple of its step since 1970), its
// step and each stream's listeners at its last sample there.
struct Bucket {
    int64_t start = 0, step = 0;
    std::map<std::string, int64_t> listeners;
};
inline std::vector<Bucket> BucketsOf(const History& h, const Period& p, const std::vector<std::string>& ids,
                                     int64_t fallback) {
    std::map<int64_t, Bucket> buckets;
    for (const Timed& t : samplesOf(h, p, ids, fallback)) {
        const int64_t sec = t.sample->Time.UnixSeconds();
        const int64_t start = sec - ((sec % t.step) + t.step) % t.step;
        Bucket& b = buckets[start];
        if (b.listeners.empty()) b.start = start, b.step = t.step;
        b.listeners[t.sample->StreamID] = t.sample->Listeners;  // the later sample replaces the earlier
    }
    std::vector<Bucket> out;
    for (auto& [start, b] : buckets) out.push_back(std::move(b));
    return out;
}

// The chart as text, one bucket a line: local time, the sum, and "|" before a
// bucket that lies more than twice the step of the one before it away.
inline std::string SeriesText(const std::vector<Bucket>& buckets) {
    std::string out;
    for (size_t i = 0; i < buckets.size(); ++i) {
        int64_t sum = 0;
        for (const auto& [id, n] : buckets[i].listeners) sum += n;
        const bool gap = i > 0 && buckets[i].start - buckets[i - 1].start > 2 * buckets[i - 1].step;
        out += (gap ? "|" : "") + FormatRFC3339(Instant::LocalFromUnix(buckets[i].start)) + " " +
               std::to_string(sum) + "\n";
    }
    return out;
}

// What each sample stands for: from its time to its stream's next sample of
// the period, at most twice its step; the last one to the period's end at most.
struct Span {
    std::string stream;
    int64_t fromSec, toSec, listeners;
};
inline std::vector<Span> SpansOf(const History& h, const Period& p, const std::vector<std::string>& ids,
                                 int64_t fallback) {
    std::vector<Span> out;
    std::map<std::string, Timed> last;
    auto close = [&](const Timed& t, int64_t untilSec) {
        const int64_t at = t.sample->Time.UnixSeconds();
        const int64_t end = std::min(untilSec, at + 2 * t.step);
        if (end > at) out.push_back({t.sample->StreamID, at, end, t.sample->Listeners});
    };
    for (const Timed& t : samplesOf(h, p, ids, fallback)) {
        if (auto it = last.find(t.sample->StreamID); it != last.end()) close(it->second, t.sample->Time.UnixSeconds());
        last.insert_or_assign(t.sample->StreamID, t);
    }
    for (const auto& [id, t] : last) close(t, p.to.UnixSeconds());
    return out;
}

// Average listeners per [weekday, Monday first][local hour]: the listener
// seconds of the spans over the seconds from the first span's start to the
// last one's end that fall in the cell.
using Heat = std::array<std::array<double, 24>, 7>;
inline Heat HeatOf(const std::vector<Span>& spans) {
    std::array<std::array<int64_t, 24>, 7> listenerSec{}, seconds{};
    // Every piece of [from, to) up to the next whole hour (the zone's offsets
    // are whole hours), by the C library's local time.
    auto pieces = [](int64_t from, int64_t to, auto&& f) {
        for (int64_t at = from; at < to;) {
            const int64_t end = std::min(to, (at / 3600 + 1) * 3600);
            const time_t t = static_cast<time_t>(at);
            std::tm tm{};
            localtime_r(&t, &tm);
            f(static_cast<size_t>((tm.tm_wday + 6) % 7), static_cast<size_t>(tm.tm_hour), end - at);
            at = end;
        }
    };
    int64_t first = INT64_MAX, lastEnd = INT64_MIN;
    for (const Span& s : spans) {
        first = std::min(first, s.fromSec);
        lastEnd = std::max(lastEnd, s.toSec);
        pieces(s.fromSec, s.toSec, [&](size_t d, size_t hr, int64_t sec) { listenerSec[d][hr] += s.listeners * sec; });
    }
    if (first < lastEnd) pieces(first, lastEnd, [&](size_t d, size_t hr, int64_t sec) { seconds[d][hr] += sec; });
    Heat out{};
    for (size_t d = 0; d < 7; ++d)
        for (size_t hr = 0; hr < 24; ++hr)
            if (seconds[d][hr] > 0)
                out[d][hr] = static_cast<double>(listenerSec[d][hr]) / static_cast<double>(seconds[d][hr]);
    return out;
}

// The audience figures of one stream or the station.
struct Audience {
    int64_t sessions = 0, active = 0, starts = 0, listeningNsec = 0, cume = 0;
    double tlhHours = 0, aas = 0;
    int64_t tslSec = 0, atslSec = 0, avgSessionSec = 0;
    int64_t peak = 0;
    Instant peakTime;  // zero: no bucket
};

struct Place {
    std::string label;
    double hours;
};

struct AudienceReport {
    std::vector<Audience> streams;  // one per id
    Audience station;
    std::vector<Place> regions, cities;
};

inline std::string joinPlace(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        out += (out.empty() ? "" : ", ") + part;
    }
    return out;
}

inline std::vector<Place> topPlaces(const std::map<std::string, int64_t>& nsec) {
    std::vector<std::pair<std::string, int64_t>> all(nsec.begin(), nsec.end());
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<Place> out;
    for (size_t i = 0; i < all.size() && i < 10; ++i)
        out.push_back({all[i].first, static_cast<double>(all[i].second) / 3.6e12});
    return out;
}

// periodSessions: SessionsOf the period. The station holds every session of
// the period; its peak is that of the summed buckets of ids.
inline AudienceReport AudienceOf(const History& h, const std::vector<Session>& periodSessions, const Period& p,
                                 const std::vector<std::string>& ids, int64_t minSec, int64_t fallback) {
    AudienceReport out;
    out.streams.resize(ids.size());
    std::vector<std::set<std::pair<std::string, std::string>>> listeners(ids.size() + 1);
    std::map<std::string, int64_t> regions, cities;
    for (const Session& s : periodSessions) {
        if (s.DurationSec < minSec) continue;
        const int64_t overlap = overlapNsec(s, p);
        const size_t k = static_cast<size_t>(std::find(ids.begin(), ids.end(), s.StreamID) - ids.begin());
        std::vector<Audience*> figures = {&out.station};
        if (k < ids.size()) figures.push_back(&out.streams[k]);
        for (Audience* f : figures) {
            f->sessions += 1;
            f->active += overlap > 0;
            f->starts += overlap > 0 && !(s.Start < p.from) && !(p.to < s.Start);
            f->listeningNsec += overlap;
        }
        listeners[ids.size()].emplace(s.IP, s.Agent);
        if (k < ids.size()) listeners[k].emplace(s.IP, s.Agent);
        if (!s.Region.empty()) regions[joinPlace({s.Region, s.CountryName})] += overlap;
        if (!s.City.empty()) cities[joinPlace({s.City, s.Region, s.CountryName})] += overlap;
    }
    const int64_t periodNsec = NanosBetween(p.from, p.to);
    auto derive = [&](Audience& f, size_t slot) {
        f.cume = static_cast<int64_t>(listeners[slot].size());
        f.tlhHours = static_cast<double>(f.listeningNsec) / 3.6e12;
        f.aas = periodNsec > 0 ? static_cast<double>(f.listeningNsec) / static_cast<double>(periodNsec) : 0;
        const int64_t sec = f.listeningNsec / kNsecPerSec;
        f.tslSec = f.cume > 0 ? sec / f.cume : 0;
        f.atslSec = f.active > 0 ? sec / f.active : 0;
        f.avgSessionSec = f.sessions > 0 ? sec / f.sessions : 0;
    };
    for (size_t k = 0; k < ids.size(); ++k) derive(out.streams[k], k);
    derive(out.station, ids.size());
    // The peaks: the first bucket with the most listeners, per stream and summed.
    auto better = [](Audience& f, int64_t n, int64_t start) {
        if (!f.peakTime.IsZero() && n <= f.peak) return;
        f.peak = n;
        f.peakTime = Instant::LocalFromUnix(start);
    };
    for (const Bucket& b : BucketsOf(h, p, ids, fallback)) {
        int64_t sum = 0;
        for (const auto& [id, n] : b.listeners) {
            better(out.streams[static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin())], n, b.start);
            sum += n;
        }
        better(out.station, sum, b.start);
    }
    out.regions = topPlaces(regions);
    out.cities = topPlaces(cities);
    return out;
}

// "Artist - Title" split at the first " - ", " – " or " — "; else the title alone.
inline std::pair<std::string, std::string> splitSong(const std::string& song) {
    size_t best = std::string::npos, width = 0;
    for (std::string_view dash : {" - ", " \u2013 ", " \u2014 "}) {
        const size_t at = song.find(dash);
        if (at < best) best = at, width = dash.size();
    }
    if (best == std::string::npos) return {"", song};
    return {song.substr(0, best), song.substr(best + width)};
}

struct Play {
    Instant start, end;
    std::string stream, artist, title;
    int64_t atStart = 0, peak = 0, listenerSeconds = 0, performances = 0;
    bool operator==(const Play&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Play& r) {
    return os << FormatRFC3339(r.start) << ".." << FormatRFC3339(r.end) << " " << r.stream << " [" << r.artist << "|"
              << r.title << "] " << r.atStart << "/" << r.peak << "/" << r.listenerSeconds << " x" << r.performances;
}

// The plays of the period one sample at a time, in day order and time order
// within a day: a play begins at an online sample with a song other than its
// stream's open play, ends at the next sample that is offline, has no song or
// another song (at that sample's time), or at its stream's last sample of the
// period; each sample counts its listeners for the time it stands for.
// Ascending by start, equal starts in the order of their first samples.
// ordered: every sample of the history so; steps: each one's step.
inline std::vector<Play> PlaysByTheRule(const std::vector<Sample>& ordered, const std::vector<int64_t>& steps,
                                        const Period& p) {
    auto inPeriod = [&](const Sample& x) { return !(x.Time < p.from) && !(p.to < x.Time) && wanted(p, x.StreamID); };
    std::vector<int64_t> covered(ordered.size(), 0);
    {
        std::map<std::string, size_t> previous;
        auto cover = [&](size_t i, int64_t untilSec) {
            covered[i] = std::clamp<int64_t>(untilSec - ordered[i].Time.UnixSeconds(), 0, 2 * steps[i]);
        };
        for (size_t i = 0; i < ordered.size(); ++i) {
            if (!inPeriod(ordered[i])) continue;
            if (auto it = previous.find(ordered[i].StreamID); it != previous.end())
                cover(it->second, ordered[i].Time.UnixSeconds());
            previous[ordered[i].StreamID] = i;
        }
        for (const auto& [id, i] : previous) cover(i, p.to.UnixSeconds());
    }
    struct Open {
        Play play;
        size_t seq = 0;
        std::string song;
        Instant last;
        bool open = false;
    };
    std::map<std::string, Open> streams;
    std::vector<std::pair<size_t, Play>> out;
    auto close = [&](Open& o, const Instant& end) {
        o.play.end = end;
        out.emplace_back(o.seq, o.play);
        o.open = false;
    };
    for (size_t i = 0; i < ordered.size(); ++i) {
        const Sample& x = ordered[i];
        if (!inPeriod(x)) continue;
        Open& o = streams[x.StreamID];
        const bool playing = x.Online && !x.Song.empty();
        if (o.open && playing && x.Song == o.song) {
            o.play.peak = std::max(o.play.peak, x.Listeners);
            o.play.listenerSeconds += x.Listeners * covered[i];
            o.last = x.Time;
            continue;
        }
        if (o.open) close(o, x.Time);
        if (playing) {
            const auto [artist, title] = splitSong(x.Song);
            o = {{x.Time, x.Time, x.StreamID, artist, title, x.Listeners, x.Listeners, x.Listeners * covered[i]},
                 i, x.Song, x.Time, true};
        }
    }
    for (auto& [id, o] : streams)
        if (o.open) close(o, o.last);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::make_pair(a.second.start, a.first) < std::make_pair(b.second.start, b.first);
    });
    std::vector<Play> plays;
    for (auto& [seq, play] : out) plays.push_back(std::move(play));
    return plays;
}

// The plays of the history's period, each with its performances: the
// sessions of its stream of at least minSec that overlap [start, end] by more
// than 0 s (a play of one sample has none). sessions: every session, open ones included.
inline std::vector<Play> PlaysOf(const History& h, const std::vector<Session>& sessions, const Period& p,
                                 int64_t fallback, int64_t minSec) {
    std::vector<Sample> ordered;
    std::vector<int64_t> steps;
    for (const SampleDay& day : h.days) {
        ordered.insert(ordered.end(), day.samples.begin(), day.samples.end());
        steps.resize(ordered.size(), stepOr(day.step, fallback));
    }
    std::vector<Play> plays = PlaysByTheRule(ordered, steps, p);
    for (Play& play : plays)
        for (const Session& s : sessions)
            play.performances += s.StreamID == play.stream && s.DurationSec >= minSec && play.start < play.end &&
                                 s.Start < play.end && play.start < s.End;
    return plays;
}

// Songs by listening seconds descending, then artist and title ascending; at most n.
struct Song {
    std::string artist, title;
    int64_t plays = 0, listenerSeconds = 0, performances = 0;
};
inline std::vector<Song> TopSongs(const std::vector<Play>& plays, size_t n) {
    std::map<std::pair<std::string, std::string>, Song> songs;
    for (const Play& p : plays) {
        Song& s = songs[{p.artist, p.title}];
        s.artist = p.artist, s.title = p.title;
        s.plays += 1;
        s.listenerSeconds += p.listenerSeconds;
        s.performances += p.performances;
    }
    std::vector<Song> out;
    for (auto& [key, s] : songs) out.push_back(s);  // artist and title ascending
    std::stable_sort(out.begin(), out.end(), [](const Song& a, const Song& b) { return a.listenerSeconds > b.listenerSeconds; });
    if (out.size() > n) out.resize(n);
    return out;
}

}  // namespace sonarik::testing::plain
