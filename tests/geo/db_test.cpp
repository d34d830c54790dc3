// The geo database: the three CSV layouts judged row by row, names from the
// file or the built-in table, lookups at range edges, and loads that fail
// without disturbing the table in use.
#include "geo/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "geo/city_generator.h"
#include "geo/country_names.h"
#include "geo/test_util.h"

namespace sonarik::geo {
namespace {

using geotest::TempDir;
using geotest::writeText;

// Removes trailing spaces only and leaves leading ones alone. The loader drops them even inside
// quotes, so expected values pass through here: a row written as "B " must come back as "B".
std::string trimSpaceForTest(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class GeoDB : public ::testing::Test {
protected:
    // Writes the text into the test's own directory and loads it from there. The bare file name
    // matters, because Source() reports it without the directory. A second call with another name
    // replaces the table but leaves the first file in place.
    Status load(std::string_view name, std::string_view csv) {
        writeText(dir.file(name), csv);
        return db.LoadFile(dir.file(name));
    }
    // Declared before db, so it is destroyed after it.
    TempDir dir;
    DB db;
};

constexpr char kMixed[] =
    "ip_from,ip_to,country_code,country_name,region_name,city_name\n"
    "1.0.0.0,1.0.0.255,OC,AU,Queensland,South Brisbane,-27.4767,153.017\n"
    "\"16777472\",\"16777727\",\"US\",\"United States of America\",\"California\",\"Los Angeles\"\n"
    "1.0.2.0,1.0.2.255,au\n"
    "1.0.3.0,1.0.3.255,ZZ\n"
    "\"16778240\",\"16778495\",\"-\",\"-\",\"-\",\"-\"\n"
    "2001:db8::,2001:db8::ffff,EU,DE,Berlin,Berlin\n"
    "4294967040,4294967296,NZ\n"
    "4294967040,4294967295,nz,-\n"
    "1.0.5.0,1.0.5.255\n"
    "1.0.6.0,1.0.6.255,USA\n"
    "1.0.7.0,1.0.7.255,EU,DE,-,-\n"
    " 1.0.8.0 , 1.0.8.255 , FR \n"
    "::ffff:1.0.9.0,::ffff:1.0.9.255,EU,fr,\"\xc3\x8ele-de-France\",\"Paris, \"\"Centre\"\"\"\n"
    "1.0.10.0,1.0.10.255,GB,,Scotland,Glasgow\n"
    "1.0.11.0,1.0.11.255,AS,JP,Tokyo\n";

TEST_F(GeoDB, EachRowIsReadInItsOwnLayout) {
    ASSERT_TRUE(load("mixed.csv", kMixed));
    struct Case {
        std::string ip;
        Location want;
    };
    // Codes keep the letter case of the file, but the built-in name is found for either case, so
    // au gives Australia. A name in the file wins over the built-in one, as the longer US name
    // shows, and a code without any name, ZZ, serves as its own name. A "-" in region or city
    // becomes an empty string. Each address lies in one row's range, so a wrong answer points to
    // that row.
    const Case cases[] = {
        {"1.0.0.7", {"AU", "Australia", "Queensland", "South Brisbane"}},
        {"1.0.1.9", {"US", "United States of America", "California", "Los Angeles"}},
        {"1.0.2.1", {"au", "Australia", "", ""}},
        {"1.0.3.1", {"ZZ", "ZZ", "", ""}},
        {"1.0.4.1", {}},  // code "-": skipped
        {"1.0.5.1", {}},  // two fields
        {"1.0.6.1", {}},  // not a code
        {"1.0.7.1", {"DE", "Germany", "", ""}},
        {"1.0.8.1", {"FR", "France", "", ""}},
        {"1.0.9.1", {"fr", "France", "\xc3\x8ele-de-France", "Paris, \"Centre\""}},
        {"1.0.10.1", {"GB", "United Kingdom", "", ""}},  // empty name: a country row
        {"1.0.11.1", {"JP", "Japan", "Tokyo", ""}},
        {"255.255.255.255", {"nz", "New Zealand", "", ""}},
        {"255.255.255.0", {"nz", "New Zealand", "", ""}},
        {"255.255.254.255", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(db.Lookup(c.ip), c.want) << c.ip;
    EXPECT_TRUE(db.Loaded());
    EXPECT_TRUE(db.HasCity());
    EXPECT_EQ(db.Source(), "mixed.csv");
    // Of the 15 data rows, five are left out: the "-" code, the IPv6 range, the bound of 2^32, the
    // row with two fields and the three-letter code. The header is not counted either.
    EXPECT_EQ(db.Size(), 10u);
}

TEST_F(GeoDB, LookupAnswersOnlyIPv4AndMappedAddresses) {
    ASSERT_TRUE(load("c.csv", "1.0.0.0,1.0.0.255,OC,AU,Queensland,South Brisbane\n"
                              "1.0.2.0,1.0.2.255,AS,CN,Fujian,Fuzhou\n"));
    const Location au{"AU", "Australia", "Queensland", "South Brisbane"};
    struct Case {
        std::string ip;
        Location want;
    };
    const Case cases[] = {
        {"1.0.0.7", au},
        {"  1.0.0.7\n", au},
        {"::ffff:1.0.0.7", au},
        {"::ffff:100:7", au},
        {"1.0.0.0", au},
        {"1.0.0.255", au},
        {"1.0.1.0", {}},     // just above a range, below the next
        {"1.0.1.255", {}},
        {"0.255.255.255", {}},  // below the first range
        {"1.0.3.0", {}},     // above the last
        {"", {}},
        {"   ", {}},
        {"2001:db8::1", {}},
        {"::1", {}},
        {"::1.0.0.7", {}},
        {"not an address", {}},
        {"1.0.0", {}},
        {"1.0.0.7.1", {}},
        {"1.0.0.07", {}},
        {"16777223", {}},
        {"1.0.0.7:8000", {}},
    };
    // PrintToString quotes and escapes the input, so a failure on blanks or a line break can be
    // read.
    for (const auto& c : cases) EXPECT_EQ(db.Lookup(c.ip), c.want) << ::testing::PrintToString(c.ip);
}

TEST_F(GeoDB, PlacesThatLookAlikeStayApart) {
    // The lengths lie at and above 255, the largest value one byte can hold. A length cut to one
    // byte would turn 300 into 44 and give the wrong text.
    const std::string long_city(300, 'c'), region255(255, 'r');
    struct Row {
        std::string region, city;
    };
    // The pairs would collide if region and city were joined without a boundary: "A" with ""
    // against "" with "A", or "AB" with "" against "A" with "B". The two longest cities differ
    // only in their 301st character. {"A", ""} appears twice, so equal places also occur within
    // one round.
    const Row rows[] = {{"A", ""}, {"", "A"}, {"A", "B"}, {"AB", ""}, {"A", "B "}, {region255, long_city},
                        {region255, long_city + "x"}, {"A", ""}, {long_city, region255}};
    std::string csv;
    // Several rounds, so that equal places meet across the loader's groups of rows.
    for (int round = 0; round < 25; ++round) {
        for (size_t i = 0; i < std::size(rows); ++i) {
            // The factor 9 is the number of entries in rows, so every n is used once. The largest
            // is 24 * 9 + 8 = 224, which still fits an octet; more rows or rounds could pass 255
            // and make invalid addresses. The check below must use the same formula.
            int n = round * 9 + static_cast<int>(i);
            csv += fmt::format("1.{}.0.0,1.{}.0.255,EU,DE,\"{}\",\"{}\"\n", n, n, rows[i].region, rows[i].city);
        }
    }
    ASSERT_TRUE(load("alike.csv", csv));
    for (int round = 0; round < 25; ++round) {
        for (size_t i = 0; i < std::size(rows); ++i) {
            int n = round * 9 + static_cast<int>(i);
            Location got = db.Lookup(fmt::format("1.{}.0.1", n));
            EXPECT_EQ(got.Region, trimSpaceForTest(rows[i].region)) << n;
            EXPECT_EQ(got.City, trimSpaceForTest(rows[i].city)) << n;
        }
    }
}

// An object that has never loaded a file can already be queried: every answer is empty and none is
// an error.
TEST_F(GeoDB, NewDatabaseIsEmpty) {
    EXPECT_FALSE(db.Loaded());
    EXPECT_EQ(db.Source(), "");
    EXPECT_FALSE(db.HasCity());
    EXPECT_EQ(db.Lookup("1.0.0.7"), Location{});
}

TEST_F(GeoDB, CountryOnlyFileHasNoCity) {
    ASSERT_TRUE(load("country.csv", "16777216,16777471,AU\n16777472,16778239,CN\n"));
    EXPECT_FALSE(db.HasCity());
    EXPECT_EQ(db.Lookup("1.0.3.3"), (Location{"CN", "China", "", ""}));
}

TEST_F(GeoDB, RowsInAnyOrderAreSorted) {
    ASSERT_TRUE(load("rev.csv", "3.0.0.0,3.0.0.255,US\n2.0.0.0,2.0.0.255,FR\n1.0.0.0,1.0.0.255,AU\n"));
    EXPECT_EQ(db.Lookup("1.0.0.1").Country, "AU");
    EXPECT_EQ(db.Lookup("2.0.0.1").Country, "FR");
    EXPECT_EQ(db.Lookup("3.0.0.1").Country, "US");
    EXPECT_EQ(db.Lookup("2.0.1.0").Country, "");
}

TEST_F(GeoDB, FailedLoadLeavesTheTableInUse) {
    ASSERT_TRUE(load("good.csv", "1.0.0.0,1.0.0.255,OC,AU,Queensland,South Brisbane\n"));
    const Location au{"AU", "Australia", "Queensland", "South Brisbane"};

    std::string binary(64 * 1024, '\0');
    // The fixed seed gives the same bytes on every run, so a failure with this input can be
    // repeated.
    std::mt19937 rng(7);
    for (char& c : binary) c = static_cast<char>(rng());
    // A directory with a CSV name gets past the opening step and fails with an error that begins
    // with "read", unlike the missing file, whose error begins with "open ".
    std::filesystem::create_directory(dir.path() / "folder.csv");

    struct Case {
        std::string name, content, want;  // want: the error's beginning
        // False leaves the path as it is: absent for missing.csv, a directory for folder.csv.
        bool write = true;
    };
    const Case cases[] = {
        {"quote.csv", "2.0.0.0,2.0.0.255,FR\n2.0.1.0,2.0.1.255,\"DE\n", "parse error on line 2"},
        {"bare.csv", "2.0.0.0,2.0.0.255,F\"R\n", "parse error on line 1: bare"},
        {"binary.csv", binary, ""},
        {"gzip.csv", geotest::gzipMember("2.0.0.0,2.0.0.255,FR\n"), ""},
        {"empty.csv", "", "no usable IPv4 rows parsed (unsupported CSV layout?)"},
        {"header.csv", "ip_from,ip_to,country_code,country_name,region_name,city_name\n",
         "no usable IPv4 rows parsed (unsupported CSV layout?)"},
        {"ipv6.csv", "2001:db8::,2001:db8::ffff,EU,DE,Berlin,Berlin\n",
         "no usable IPv4 rows parsed (unsupported CSV layout?)"},
        {"missing.csv", "", "open ", false},
        {"folder.csv", "", "read", false},
    };
    // The good table is loaded once, before the loop, so each case also checks that the failures
    // before it left no trace.
    for (const auto& c : cases) {
        if (c.write) writeText(dir.file(c.name), c.content);
        auto st = db.LoadFile(dir.file(c.name));
        ASSERT_FALSE(st) << c.name;
        EXPECT_EQ(st.error().message().substr(0, c.want.size()), c.want) << c.name << ": " << st.error().message();
        EXPECT_EQ(db.Source(), "good.csv") << c.name;
        EXPECT_EQ(db.Lookup("1.0.0.7"), au) << c.name;
        EXPECT_EQ(db.Lookup("2.0.0.7"), Location{}) << c.name;
        EXPECT_TRUE(db.HasCity()) << c.name;
    }
}

// The second file has no city column, so HasCity() has to fall back to false; a flag that could
// only be raised would stay true. The first file's range must vanish, not be merged with the new
// one.
TEST_F(GeoDB, LoadReplacesTheWholeTable) {
    ASSERT_TRUE(load("a.csv", "1.0.0.0,1.0.0.255,OC,AU,Queensland,South Brisbane\n"));
    ASSERT_TRUE(load("b.csv", "2.0.0.0,2.0.0.255,FR\n"));
    EXPECT_EQ(db.Lookup("1.0.0.7"), Location{});
    EXPECT_EQ(db.Lookup("2.0.0.7").Country, "FR");
    EXPECT_EQ(db.Source(), "b.csv");
    EXPECT_FALSE(db.HasCity());
}

TEST_F(GeoDB, LookupsDuringLoadsSeeOneWholeTable) {
    // Both files map the same addresses, each to its own consistent answer.
    std::string a, b;
    // The first octet runs through 1 to 200 ten times, so each range occurs ten times with the
    // same place. Whichever copy a lookup hits, the answer is the same.
    for (int i = 0; i < 2000; ++i) {
        a += fmt::format("{}.0.0.0,{}.0.0.255,OC,AU,Queensland,Brisbane\n", 1 + i % 200, 1 + i % 200);
        b += fmt::format("{}.0.0.0,{}.0.0.255,NZ\n", 1 + i % 200, 1 + i % 200);
    }
    writeText(dir.file("a.csv"), a);
    writeText(dir.file("b.csv"), b);
    // Loaded before the readers start. Otherwise they could see the empty table, which matches
    // neither expected answer and would count as bad.
    ASSERT_TRUE(db.LoadFile(dir.file("a.csv")));
    const Location want_a{"AU", "Australia", "Queensland", "Brisbane"};
    const Location want_b{"NZ", "New Zealand", "", ""};

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        // t is copied because the loop variable changes while the thread runs. The other captures
        // are references to locals that outlive the threads, since they are joined below.
        readers.emplace_back([&, t] {
            int n = 0;
            while (!done.load()) {
                Location got = db.Lookup(fmt::format("{}.0.0.9", 1 + (n++ + t) % 200));
                // A country from one file with a region from the other equals neither value, so a
                // half-replaced table shows up here.
                if (!(got == want_a || got == want_b)) ++bad;
            }
        });
    }
    // Even numbers load b.csv and odd ones a.csv, so each load swaps the table for the other one.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(db.LoadFile(dir.file(i % 2 ? "a.csv" : "b.csv")));
    // Must come before the joins, as the readers loop until they see it.
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(GeoDB, GeneratedCityFileAnswersItsOwnRows) {
    geotest::CityCsvGenerator gen(42, 3000);
    std::vector<geotest::GeneratedRange> ranges;
    std::string csv = "ip_start,ip_end,continent,country,stateprov,city,latitude,longitude\n";
    gen.ranges(40000, [&](const geotest::GeneratedRange& r) {
        // The ranges are kept beside the CSV text because they are the expected answers further
        // down.
        ranges.push_back(r);
        gen.appendRow(csv, r);
    });
    ASSERT_GT(csv.size(), size_t{2} << 20);  // spans several read chunks
    ASSERT_TRUE(load("dbip-city.csv", csv));
    // One entry per generated range: none was dropped, and neighbours with the same place were not
    // merged.
    EXPECT_EQ(db.Size(), ranges.size());
    EXPECT_TRUE(db.HasCity());
    for (size_t i = 0; i < ranges.size(); i += 7) {
        const auto& r = ranges[i];
        const auto& p = gen.places()[r.place];
        const Location want{p.country, std::string(countryName(p.country)), p.region, p.city};
        // Both ends and the middle. The middle is formed from the difference because from + to can
        // exceed 32 bits.
        for (uint32_t a : {r.from, r.to, r.from + (r.to - r.from) / 2}) {
            ASSERT_EQ(db.Lookup(geotest::CityCsvGenerator::addressText(a)), want) << i;
        }
        // Only when the next range starts beyond r.to + 1 is that address in a gap. If the next
        // one starts exactly there, the address belongs to it and has a place.
        if (i + 1 < ranges.size() && ranges[i + 1].from > r.to + 1) {
            ASSERT_EQ(db.Lookup(geotest::CityCsvGenerator::addressText(r.to + 1)), Location{});
        }
    }
    // Shared texts keep the table small.
    EXPECT_LT(db.MemoryBytes() / ranges.size(), 48u + (1u << 18) / ranges.size());
}

TEST(CountryNames, TableHasTheCodesAndEverydayNames) {
    auto table = countryNameTable();
    EXPECT_EQ(table.size(), 250u);
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& e = table[i];
        ASSERT_EQ(e.code.size(), 2u);
        EXPECT_TRUE(e.code[0] >= 'A' && e.code[0] <= 'Z' && e.code[1] >= 'A' && e.code[1] <= 'Z') << e.code;
        // Strictly rising codes mean that the table is sorted and has no duplicates.
        if (i > 0) {
            EXPECT_LT(table[i - 1].code, e.code);
        }
        EXPECT_EQ(countryName(e.code), e.name);
    }
    struct Case {
        std::string code, want;
    };
    // The lookup matches exact upper-case codes. "us" gets an empty name here, although the
    // database does name a row coded au, so letter case is dealt with before the table is asked.
    // Names hold UTF-8 bytes, written as escapes.
    const Case cases[] = {
        {"US", "United States"},       {"GB", "United Kingdom"},
        {"RU", "Russia"},              {"CD", "DR Congo"},
        {"VA", "Vatican City"},        {"CI", "C\xc3\xb4te d'Ivoire"},
        {"AX", "\xc3\x85land Islands"}, {"ST", "S\xc3\xa3o Tom\xc3\xa9 and Pr\xc3\xadncipe"},
        {"HM", "Heard & McDonald Islands"}, {"UM", "U.S. Outlying Islands"},
        {"XK", "Kosovo"},              {"ZW", "Zimbabwe"},
        {"AD", "Andorra"},             {"ZZ", ""},
        {"us", ""},                    {"USA", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(countryName(c.code), c.want) << c.code;
}

}  // namespace
}  // namespace sonarik::geo
