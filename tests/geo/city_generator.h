// A generator of geo CSV files in the DB-IP city layout (start, end, continent,
// country, region, city, latitude, longitude), for tests and benchmarks.
// Deterministic for a seed. Ranges ascend with gaps; places repeat with a
// skew toward a few large ones, as in real files; some names hold blanks,
// commas, doubled quotes or accented letters, so quoted fields occur.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "geo/country_names.h"

namespace sonarik::geo::geotest {

struct GeneratedRange {
    uint32_t from = 0, to = 0;
    uint32_t place = 0;  // index into places()
};

struct GeneratedPlace {
    std::string continent, country, region, city;
};

class CityCsvGenerator {
public:
    CityCsvGenerator(uint64_t seed, size_t place_count) : state_(seed * 2 + 1) {
        auto countries = countryNameTable();
        static const char* kContinents[] = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};
        std::vector<std::vector<std::string>> regions(countries.size());
        places_.reserve(place_count);
        for (size_t i = 0; i < place_count; ++i) {
            size_t c = skewed(countries.size());
            auto& rs = regions[c];
            if (rs.empty() || next() % 8 == 0) rs.push_back(name(2 + next() % 3));
            GeneratedPlace p;
            p.continent = kContinents[c % 7];
            p.country = std::string(countries[c].code);
            p.region = rs[next() % rs.size()];
            p.city = next() % 16 == 0 ? std::string() : name(1 + next() % 4);
            places_.push_back(std::move(p));
        }
    }

    const std::vector<GeneratedPlace>& places() const { return places_; }

    // Makes `rows` ascending ranges, calling each(range) for every one.
    template <typename Each>
    void ranges(size_t rows, Each&& each) {
        uint64_t at = 1u << 24;  // from 1.0.0.0
        uint32_t last_place = 0;
        for (size_t i = 0; i < rows; ++i) {
            if (next() % 10 == 0) at += next() % 512;  // a gap
            uint64_t size = 1 + next() % 1800;
            if (at + size > 0xFFFFFFFFull) break;
            GeneratedRange r;
            r.from = static_cast<uint32_t>(at);
            r.to = static_cast<uint32_t>(at + size - 1);
            r.place = (i > 0 && next() % 3 == 0) ? last_place : static_cast<uint32_t>(skewed(places_.size()));
            last_place = r.place;
            at += size;
            each(r);
        }
    }

    // One CSV line for the range, line break included.
    void appendRow(std::string& out, const GeneratedRange& r) {
        const GeneratedPlace& p = places_[r.place];
        appendAddress(out, r.from);
        out.push_back(',');
        appendAddress(out, r.to);
        out.push_back(',');
        out += p.continent;
        out.push_back(',');
        out += p.country;
        out.push_back(',');
        appendField(out, p.region);
        out.push_back(',');
        appendField(out, p.city);
        char coords[48];
        int n = std::snprintf(coords, sizeof coords, ",%.4f,%.4f\n", (r.place % 17000) / 100.0 - 85.0,
                              (r.place % 36000) / 100.0 - 180.0);
        out.append(coords, static_cast<size_t>(n));
    }

    static void appendAddress(std::string& out, uint32_t a) {
        char buf[16];
        int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
        out.append(buf, static_cast<size_t>(n));
    }

    static std::string addressText(uint32_t a) {
        std::string s;
        appendAddress(s, a);
        return s;
    }

    uint64_t next() {
        // splitmix64
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    // An index below n, small ones far more often.
    size_t skewed(size_t n) {
        double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
        return static_cast<size_t>(static_cast<double>(n) * u * u * u) % n;
    }

    std::string name(size_t syllables) {
        static const char* kSyllables[] = {"ka", "lo", "ri", "san", "ver", "mont", "ta", "bel", "gor", "ne",
                                           "ham", "ston", "vil", "mar", "do", "ey", "ber", "lin", "os", "qu\xc3\xa9"};
        std::string s;
        for (size_t i = 0; i < syllables; ++i) {
            if (i > 0 && next() % 9 == 0) s += ' ';
            s += kSyllables[next() % 20];
        }
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
        uint64_t odd = next() % 500;
        if (odd == 0) s += ", D.C.";
        if (odd == 1) s += " \"Old\"";
        return s;
    }

    static void appendField(std::string& out, std::string_view s) {
        if (s.find_first_of(" ,\"") == std::string_view::npos) {
            out += s;
            return;
        }
        out.push_back('"');
        for (char c : s) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
    }

    uint64_t state_;
    std::vector<GeneratedPlace> places_;
};

}  // namespace sonarik::geo::geotest
