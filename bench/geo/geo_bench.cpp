// Geo database benchmark. Generates a DB-IP city CSV (3,000,000 IPv4 rows by
// default), then measures in the same run:
//   - LoadFile against reading the same file into memory (goal: within 4x),
//     and against streaming it through one reused buffer (the physical limit);
//   - heap held per range after the load, texts included (goal: <= 48 bytes);
//   - Lookup (text in, four texts out) against a bare binary search over the
//     same sorted integers (goal: within 3x).
// Usage: geo_bench [rows] [directory for the generated file]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "geo/city_generator.h"
#include "geo/db.h"

namespace {

using Clock = std::chrono::steady_clock;
using sonarik::geo::DB;
using sonarik::geo::geotest::CityCsvGenerator;
using sonarik::geo::geotest::GeneratedRange;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

size_t heapInUse() {
#if defined(__GLIBC__)
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
#else
    return 0;
#endif
}

// Reads the whole file into a freshly allocated buffer, as a program that
// slurps its input would.
size_t readWhole(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    size_t size = std::filesystem::file_size(path);
    char* buf = static_cast<char*>(std::malloc(size));
    size_t got = std::fread(buf, 1, size, f);
    std::fclose(f);
    size_t check = got > 0 ? static_cast<unsigned char>(buf[got / 2]) : 0;
    std::free(buf);
    return got + check;
}

// Reads the file through one reused 1 MiB buffer: no new memory is touched.
size_t readStream(const std::string& path) {
    static std::vector<char> buf(1 << 20);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    size_t total = 0, n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += n + static_cast<unsigned char>(buf[n / 2]);
    std::fclose(f);
    return total;
}

// Process CPU time (user and system) in seconds; unlike the wall clock it does
// not count time lost to other processes on a busy machine.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Timing {
    double wall = 1e300, cpu = 1e300;
};

template <typename F>
Timing best(int runs, F&& f) {
    Timing b;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        double c0 = cpuSeconds();
        f();
        b.cpu = std::min(b.cpu, cpuSeconds() - c0);
        b.wall = std::min(b.wall, seconds(t0, Clock::now()));
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3'000'000;
    const std::filesystem::path dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const std::string path = (dir / "sonarik-geo-bench-city.csv").string();

    // The file and, for the reference search, its sorted bounds.
    CityCsvGenerator gen(1, rows / 20);
    std::vector<uint32_t> froms, tos;
    froms.reserve(rows);
    tos.reserve(rows);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::string chunk = "ip_start,ip_end,continent,country,stateprov,city,latitude,longitude\n";
        gen.ranges(rows, [&](const GeneratedRange& r) {
            froms.push_back(r.from);
            tos.push_back(r.to);
            gen.appendRow(chunk, r);
            if (chunk.size() > (1 << 20)) {
                std::fwrite(chunk.data(), 1, chunk.size(), f);
                chunk.clear();
            }
        });
        std::fwrite(chunk.data(), 1, chunk.size(), f);
        std::fclose(f);
    }
    const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    fmt::print("file: {} rows, {} places, {:.1f} MB\n", froms.size(), gen.places().size(), file_mb);

    // Load against reading.
    size_t sink = 0;
    readStream(path);  // warm the page cache
    const Timing t_stream = best(3, [&] { sink += readStream(path); });
    const Timing t_whole = best(3, [&] { sink += readWhole(path); });
    size_t held = 0, own = 0, ranges = 0;
    std::vector<std::unique_ptr<DB>> loaded;  // freed after the timing, not inside it
    const Timing t_load = best(3, [&] {
        const size_t before = heapInUse();
        auto& db = loaded.emplace_back(std::make_unique<DB>());
        auto st = db->LoadFile(path);
        if (!st) {
            fmt::print("load failed: {}\n", st.error().message());
            std::exit(1);
        }
        held = heapInUse() - before;
        own = db->MemoryBytes();
        ranges = db->Size();
    });
    loaded.clear();
    auto line = [&](const char* what, const Timing& t) {
        fmt::print("{:<22} wall {:7.3f} s  cpu {:7.3f} s  {:7.0f} MB/s\n", what, t.wall, t.cpu, file_mb / t.wall);
    };
    line("read into memory", t_whole);
    line("read, reused buffer", t_stream);
    line("LoadFile", t_load);
    fmt::print("LoadFile per row: {:.0f} ns wall\n", t_load.wall / static_cast<double>(ranges) * 1e9);
    fmt::print("ratio load / read into memory:    {:.2f}x wall, {:.2f}x cpu  (goal <= 4)\n", t_load.wall / t_whole.wall,
               t_load.cpu / t_whole.cpu);
    fmt::print("ratio load / read, reused buffer: {:.2f}x wall  (physical limit)\n", t_load.wall / t_stream.wall);
    fmt::print("memory held per range: {:.1f} bytes (heap), {:.1f} bytes (table's own count)  (goal <= 48)\n",
               static_cast<double>(held) / static_cast<double>(ranges),
               static_cast<double>(own) / static_cast<double>(ranges));

    // Lookup against a bare binary search over the same sorted integers.
    DB db;
    if (!db.LoadFile(path)) return 1;
    const size_t n = 1'000'000;
    std::vector<uint32_t> addrs(n);
    std::vector<std::string> texts(n);
    const uint32_t lo = froms.front(), span = tos.back() - froms.front();
    for (size_t i = 0; i < n; ++i) {
        addrs[i] = lo + static_cast<uint32_t>(gen.next() % span);
        texts[i] = CityCsvGenerator::addressText(addrs[i]);
    }
    size_t found_ref = 0, found_lookup = 0;
    const Timing t_ref = best(3, [&] {
        found_ref = 0;
        for (uint32_t a : addrs) {
            auto it = std::upper_bound(froms.begin(), froms.end(), a);
            if (it == froms.begin()) continue;
            size_t i = static_cast<size_t>(it - froms.begin()) - 1;
            if (tos[i] >= a) ++found_ref;
        }
    });
    const Timing t_lookup = best(3, [&] {
        found_lookup = 0;
        for (const std::string& t : texts) {
            auto loc = db.Lookup(t);
            if (!loc.Country.empty()) ++found_lookup;
        }
    });
    fmt::print("bare binary search   {:8.2f} M lookups/s\n", static_cast<double>(n) / t_ref.wall / 1e6);
    fmt::print("DB::Lookup           {:8.2f} M lookups/s  (text in, four texts out)\n",
               static_cast<double>(n) / t_lookup.wall / 1e6);
    fmt::print("ratio Lookup time / bare binary search: {:.2f}x wall, {:.2f}x cpu  (goal <= 3)\n",
               t_lookup.wall / t_ref.wall, t_lookup.cpu / t_ref.cpu);
    fmt::print("addresses found: {} by the bare search, {} by Lookup{}\n", found_ref, found_lookup,
               found_ref == found_lookup ? "" : "  MISMATCH");
    if (sink == 42) fmt::print("\n");
    std::filesystem::remove(path);
    return 0;
}
