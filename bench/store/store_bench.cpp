// Recording benchmarks: range queries over a generated history of 90 days
// (20,000 sessions and 2,880 samples a day) against merely reading the same
// files, and the ingest of 5,000 listeners (geo look-ups over 3,000,000
// ranges, active-sessions.json rewritten at most once a second, or at every
// ingest) against one plain write of the file's bytes.
// Run: scripts/bench.sh store   (or build-bench/bench/store/store_bench [DIR [ingest]])
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "model/json.h"
#include "app/geo_resolver_adapter.h"
#include "geo/db.h"
#include "store/bench_geo.h"
#include "store/store.h"

using namespace sonarik;
namespace fs = std::filesystem;

namespace {

// These sizes make 1,800,000 sessions in all, and 2,880 samples are one every 30 seconds of a day,
// the step used in generate(). A finished history is reused, so new values take effect only once
// the old directory is gone.
constexpr int kDays = 90;
constexpr int kSessionsPerDay = 20000;
constexpr int kSamplesPerDay = 2880;

double seconds(auto&& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of n runs, so a cold cache or a busy neighbour does not decide.
double best(int n, auto&& fn) {
    // The start value only has to exceed any real time; with n = 0 it would be returned as it is.
    double b = 1e9;
    for (int i = 0; i < n; ++i) b = std::min(b, seconds(fn));
    return b;
}

// Picked with % 6 in generate() and benchIngest(), and the cities below with % 8, so those
// divisors must follow the lengths of the lists.
const char* kAgents[] = {"VLC/3.0.18 LibVLC/3.0.18", "Winamp/5.9", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120",
                         "iTunes/12.12 (Macintosh; OS X 13.4)", "foobar2000/2.0", "AppleCoreMedia/1.0.0.21A329"};
const char* kCities[] = {"Berlin", "Hamburg", "Wien", "Zürich", "München", "Köln", "Graz", "Basel"};

// Local midnight of a day counted from 0 for 1 January 2024. Day 31 is passed as 32 January, so
// this relies on FromLocalCivil carrying it over into February. main must have set the time zone
// first.
Instant dayStart(int day) { return Instant::FromLocalCivil({2024, 1, 1 + day, 0, 0, 0}); }

void generate(const std::string& dir) {
    // The marker is written last, so a history cut short has none and is built again from scratch.
    // That wipes all of dir, the cached geo file included.
    if (FileExists(dir + "/.complete")) return;
    fs::remove_all(dir);
    (void)MakeDirs(dir + "/samples");
    (void)MakeDirs(dir + "/sessions");
    std::mt19937_64 rng(42);
    for (int d = 0; d < kDays; ++d) {
        Instant start = dayStart(d);
        std::string date = DateText(start.Civil());
        std::string lines;
        for (int i = 0; i < kSessionsPerDay; ++i) {
            Session s;
            // The mask keeps 48 bits, which fill exactly the 12 hex digits.
            s.ID = fmt::format("{:012x}", rng() & 0xffffffffffffULL);
            s.StreamID = i % 2 ? "streamA00001" : "streamB00002";
            s.IP = fmt::format("{}.{}.{}.{}", rng() % 223 + 1, rng() % 256, rng() % 256, rng() % 256);
            s.Key = s.StreamID + "|ice|/live|" + std::to_string(rng() % 1000000);
            s.Agent = kAgents[rng() % 6];
            s.Country = "DE";
            s.CountryName = "Germany";
            s.Region = "Land";
            s.City = kCities[rng() % 8];
            int64_t len = static_cast<int64_t>(rng() % 7200);
            // The end falls 60 to 86,059 seconds after midnight, so it stays within the day that
            // names the file. The start may lie in the day before: an end at 00:01:00 with a
            // length of 7,199 seconds starts at 22:01:01.
            s.End = start.AddSeconds(static_cast<int64_t>(rng() % 86000) + 60).InLocal();
            s.LastSeen = s.End;
            s.Start = s.End.AddSeconds(-len);
            s.DurationSec = len;
            lines += ToJSONLine(s);
            lines += '\n';
        }
        (void)AppendFile(dir + "/sessions/" + date + ".ndjson", lines);
        lines.clear();
        for (int i = 0; i < kSamplesPerDay; ++i) {
            // The streams alternate, so each gets one sample a minute; the last of the day is at
            // 86,370 seconds.
            Sample s{i % 2 ? "streamA00001" : "streamB00002", start.AddSeconds(i * 30).InLocal(), true,
                     static_cast<int64_t>(rng() % 500), 900, 128, "Artist – Title", ""};
            lines += ToJSONLine(s);
            lines += '\n';
        }
        (void)AppendFile(dir + "/samples/" + date + ".ndjson", lines);
    }
    (void)AppendFile(dir + "/.complete", "");
}

// Reads the files of the days into one reused buffer: the physical limit.
size_t bareRead(const std::string& dir, const char* kind, int days) {
    std::string buf(1 << 20, '\0');
    size_t total = 0;
    for (int d = 0; d < days; ++d) {
        FILE* f = fopen((dir + "/" + kind + "/" + DateText(dayStart(d).Civil()) + ".ndjson").c_str(), "rb");
        // A day without a file is skipped and adds nothing to the total.
        if (!f) continue;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
        fclose(f);
    }
    return total;
}

// Counts only memory outside the string object, since sizeof(Session) already covers the inside.
// libstdc++ keeps up to 15 characters in the object, so "DE" costs 0, while a capacity of 30 costs
// 31 with the terminator.
size_t heapBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// Runs fn in a child process and returns the growth of its peak resident size in bytes.
long peakGrowth(auto&& fn) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        fn();
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        // Linux reports ru_maxrss in units of 1024 bytes.
        long growth = (after.ru_maxrss - before.ru_maxrss) * 1024;
        (void)!write(fds[1], &growth, sizeof growth);
        // _exit skips the exit handlers and the flush of stdio buffers copied from the parent,
        // which could otherwise print pending output twice.
        _exit(0);
    }
    long growth = -1;
    (void)!read(fds[0], &growth, sizeof growth);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    return growth;
}

void benchIngest(const std::string& dir) {
    fs::remove_all(dir + "/ingest");
    auto store = std::move(*Store::Open(dir + "/ingest"));
    geo::DB db;
    bench::loadBenchGeo(db, dir);
    GeoResolverAdapter geo(db);
    std::mt19937_64 rng(7);
    std::vector<Listener> listeners;
    for (int i = 0; i < 5000; ++i) {
        listeners.push_back(Listener{fmt::format("st|ice|/live|{}", i),
                                     fmt::format("{}.{}.{}.{}", rng() % 223 + 1, rng() % 256, rng() % 256, rng() % 256),
                                     kAgents[i % 6], static_cast<int64_t>(rng() % 3600)});
    }
    Instant t = Instant::Now();
    int polls = 0;
    // The ingest alone: the list it takes over is copied outside the time measured.
    auto ingest = [&] {
        std::vector<Listener> list = listeners;
        ++polls;
        return seconds([&] { store->Ingest("st", Sample{"st", t.AddSeconds(30 * polls), true, 5000}, std::move(list), &geo); });
    };
    (void)ingest();  // opens the sessions and writes the file
    const std::string bytes = *ReadFile(dir + "/ingest/active-sessions.json");
    auto plainWrite = [&] {
        FILE* f = fopen((dir + "/plain.json").c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    // The reference between the ingests, so that both meet the same machine; its best.
    double plain = 1e9;

    // Many streams polled in one round: ingests back to back for three
    // seconds, active-sessions.json rewritten once a second meanwhile.
    int rounds = 0;
    double throttled = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3); std::chrono::steady_clock::now() < end;) {
        throttled += ingest();
        if (++rounds % 20 == 0) plain = std::min(plain, seconds(plainWrite));
    }
    throttled /= rounds;
    // A stream polled alone: every ingest comes more than the save interval
    // after the last rewrite, which the saver thread makes after it.
    // Both come after a pause, as a poll does, and so meet cold caches.
    store->SetSaveInterval(std::chrono::milliseconds(1));
    const int alone = 20;
    double lone = 0, plainAfterPause = 1e9;
    for (int i = 0; i < alone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the saver's rewrite of the last one is done
        lone += ingest();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        plainAfterPause = std::min(plainAfterPause, seconds(plainWrite));
    }
    lone /= alone;
    // The ingest that must rewrite the file itself, where no journal follows it.
    store->SetSaveInterval(std::chrono::milliseconds(0));
    double rewriting = 0;
    for (int i = 0; i < alone; ++i) {
        rewriting += ingest();
        plain = std::min(plain, seconds(plainWrite));
    }
    rewriting /= alone;
    fmt::print("ingest of 5000 listeners, one plain write of the same {} bytes: {:.2f} ms\n", bytes.size(), plain * 1e3);
    fmt::print("  back to back ({} in 3 s, the file rewritten once a second): {:.2f} ms, ratio {:.2f} (goal <= 3)\n", rounds,
               throttled * 1e3, throttled / plain);
    fmt::print("  one stream polled alone (the saver rewrites after each), against the plain write after the same "
               "pause ({:.2f} ms): {:.2f} ms, ratio {:.2f} (goal <= 3)\n",
               plainAfterPause * 1e3, lone * 1e3, lone / plainAfterPause);
    fmt::print("  each rewriting the file itself (no journal to follow it): {:.2f} ms, ratio {:.2f}\n", rewriting * 1e3,
               rewriting / plain);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/sonarik-bench-history";
    // Must come before the first dayStart(), as file names and query limits follow local dates. In
    // this zone the clocks change on 31 March 2024, just after the last generated day, 30 March,
    // so all 90 days have 24 hours.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    if (argc > 2 && std::string(argv[2]) == "ingest") {
        benchIngest(dir);
        return 0;
    }
    double gen = seconds([&] { generate(dir); });
    fmt::print("history: {} days x {} sessions and {} samples a day in {} (ready in {:.1f} s)\n", kDays, kSessionsPerDay,
               kSamplesPerDay, dir, gen);
    auto store = std::move(*Store::Open(dir));
    // The range ends at 23:59:59 of the last generated day.
    Instant from = dayStart(0), to = dayStart(kDays).AddSeconds(-1);

    size_t sessionBytes = 0;
    // Reading the files first also brings them into the OS cache before the query is timed.
    double read = best(3, [&] { sessionBytes = bareRead(dir, "sessions", kDays); });
    size_t count = 0, recordBytes = 0;
    double query = best(3, [&] {
        auto r = store->SessionsRange(from, to, "");
        count = r.size();
        // Assigned, not added, so each of the three rounds starts the count afresh. The walk over
        // the strings is part of the measured query time.
        recordBytes = r.size() * sizeof(Session);
        for (const auto& s : r)
            for (const std::string* f : {&s.ID, &s.StreamID, &s.Key, &s.IP, &s.Agent, &s.Country, &s.CountryName, &s.Region, &s.City})
                recordBytes += heapBytes(*f);
    });
    long peak = peakGrowth([&] { auto r = store->SessionsRange(from, to, ""); });
    fmt::print("SessionsRange over {} days: {} sessions from {:.0f} MB in {:.3f} s; bare read {:.3f} s; ratio {:.2f} (goal <= 3)\n",
               kDays, count, sessionBytes / 1e6, query, read, query / read);
    fmt::print("  peak memory growth {:.0f} MB for {:.0f} MB of records returned: {:.2f}x (goal <= 2)\n", peak / 1e6,
               recordBytes / 1e6, static_cast<double>(peak) / static_cast<double>(recordBytes));

    // Ends at 23:59:59 on 30 January, matching the 30 daily files that bareRead covers below.
    Instant monthTo = dayStart(30).AddSeconds(-1);
    size_t sampleBytes = 0;
    double readSamples = best(3, [&] { sampleBytes = bareRead(dir, "samples", 30); });
    size_t buckets = 0;
    double multi = best(3, [&] { buckets = store->SamplesRangeMulti({"streamA00001", "streamB00002"}, from, monthTo, 30).size(); });
    fmt::print("SamplesRangeMulti over 30 days of 2 streams: {} buckets from {:.0f} MB in {:.3f} s; bare read {:.3f} s; ratio {:.2f}\n",
               buckets, sampleBytes / 1e6, multi, readSamples, multi / readSamples);

    benchIngest(dir);
    return 0;
}
