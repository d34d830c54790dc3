// Recorded history made up for tests and benchmarks: day files of samples
// and closed sessions written the way the store writes them, with addresses,
// countries and players drawn from small pools by a seeded generator.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/instant.h"
#include "model/json.h"
#include "store/store.h"

namespace sonarik::testing {

struct HistoryPlan {
    std::vector<std::string> streamIDs;
    Instant from;                  // first moment of the history (local)
    int64_t seconds = 86400;       // length of the history
    int64_t pollSeconds = 30;      // one sample per stream per poll
    int64_t sessionsPerDay = 200;  // over all streams
    uint32_t seed = 1;
    // The last stream sends one title all along (a server that names only
    // the station); the others change songs every 4 minutes.
    bool lastKeepsTitle = false;
};

struct CountryPick {
    const char* code;
    const char* name;
    const char* region;
    const char* city;
};

inline const std::vector<CountryPick>& historyCountries() {
    // The empty last row gives some sessions no location at all.
    static const std::vector<CountryPick> pool = {
        {"DE", "Germany", "Bavaria", "Munich"},     {"DE", "Germany", "Berlin", "Berlin"},
        {"AT", "Austria", "Vienna", "Vienna"},      {"CH", "Switzerland", "Zurich", "Zurich"},
        {"FR", "France", "Ile-de-France", "Paris"}, {"US", "United States", "California", "San Jose"},
        {"GB", "United Kingdom", "England", "London"}, {"NL", "Netherlands", "North Holland", "Amsterdam"},
        {"PL", "Poland", "Mazovia", "Warsaw"},      {"IT", "Italy", "Lazio", "Rome"},
        {"ES", "Spain", "Madrid", "Madrid"},        {"SE", "Sweden", "Stockholm", "Stockholm"},
        {"", "", "", ""}};
    return pool;
}

inline const std::vector<std::string>& historyAgents() {
    static const std::vector<std::string> pool = {
        "VLC/3.0.18 LibVLC/3.0.18",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
        "Lavf/58.76.100",
        "NSPlayer/12.00.19041.3636 WMFSDK/12.00.19041.3636",
        "WinampMPEG/5.66, Ultravox/2.1",
        "AppleCoreMedia/1.0.0.21A329 (iPhone; U; CPU OS 17_0 like Mac OS X; de_de)",
        "Dalvik/2.1.0 (Linux; U; Android 13; Pixel 7 Build/TQ3A.230901.001)",
        "foobar2000/1.6.16",
        "Kodi/20.2 (X11; Linux x86_64) App_Bitness/64 Version/20.2",
        "Sonos/70.3-35220 (ZPS1)",
        "",
    };
    return pool;
}

// Writes the history into dir's samples/ and sessions/ (appending).
inline void WriteHistory(const std::string& dir, const HistoryPlan& plan) {
    std::mt19937_64 rng(plan.seed);
    const int64_t t0 = plan.from.UnixSeconds();
    std::string buf;
    std::string currentFile;
    auto flush = [&] {
        if (!currentFile.empty() && !buf.empty()) (void)AppendFile(currentFile, buf);
        buf.clear();
    };
    auto lineTo = [&](const char* kind, const Instant& t, const std::string& line) {
        std::string file = JoinPath(JoinPath(dir, kind), DateText(t.Civil()) + ".ndjson");
        if (file != currentFile) {
            flush();
            currentFile = file;
        }
        buf += line;
        buf += '\n';
        if (buf.size() > (1 << 20)) flush();
    };

    // Samples: a daily wave of listeners per stream.
    for (int64_t t = t0; t < t0 + plan.seconds; t += plan.pollSeconds) {
        const Instant at = Instant::LocalFromUnix(t);
        const int64_t hour = at.Civil().hour;
        for (size_t k = 0; k < plan.streamIDs.size(); ++k) {
            Sample s;
            s.StreamID = plan.streamIDs[k];
            s.Time = at;
            s.Online = true;
            s.Listeners = static_cast<int64_t>(20 + 15 * (k + 1) * (1 + (hour >= 7 && hour <= 22)) + rng() % 7);
            s.Peak = 80;
            s.Bitrate = 128;
            const bool kept = plan.lastKeepsTitle && k + 1 == plan.streamIDs.size();
            s.Song = kept ? "Radio - Live" : "Artist " + std::to_string(t / 240 % 50) + " - Title";
            lineTo(kSamplesDir, at, ToJSONLine(s));
        }
    }
    flush();
    currentFile.clear();

    // Sessions: spread over the period, each written to the day file of its end.
    const auto& countries = historyCountries();
    const auto& agents = historyAgents();
    const int64_t total = plan.sessionsPerDay * plan.seconds / 86400;
    for (int64_t i = 0; i < total; ++i) {
        Session s;
        s.ID = "h" + std::to_string(plan.seed) + "x" + std::to_string(i);
        s.StreamID = plan.streamIDs.empty() ? "none" : plan.streamIDs[rng() % plan.streamIDs.size()];
        const uint64_t addr = rng() % 5000;
        s.IP = "10." + std::to_string(addr / 250 % 250) + "." + std::to_string(addr % 250) + "." +
               std::to_string(1 + addr % 7);
        s.Key = s.IP + ":" + std::to_string(rng() % 60000);
        const CountryPick& c = countries[addr % countries.size()];
        s.Country = c.code;
        s.CountryName = c.name;
        s.Region = c.region;
        s.City = c.city;
        s.Agent = agents[(addr / 3 + rng() % 2) % agents.size()];
        int64_t dur = static_cast<int64_t>(rng() % 100 < 60 ? rng() % 900 : rng() % 9000);
        int64_t start = t0 + i * plan.seconds / std::max<int64_t>(total, 1);
        s.Start = Instant::LocalFromUnix(start);
        s.End = Instant::LocalFromUnix(std::min(start + dur, t0 + plan.seconds - 1));
        s.LastSeen = s.End;
        s.DurationSec = SecondsBetween(s.Start, s.End);
        lineTo(kSessionsDir, s.End, ToJSONLine(s));
    }
    flush();
}

}  // namespace sonarik::testing
