// A real IPv4-to-country list from the npm package @ip-location-db/geo-whois-asn-country
// (installed into tests/geo/real-data by the setup script), in its dotted and
// its integer-bound forms; its IPv6 files hold no usable row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "geo/country_names.h"
#include "geo/db.h"
#include "geo/ip_address.h"
#include "geo/test_util.h"

namespace sonarik::geo {
namespace {

namespace fs = std::filesystem;

const fs::path kPackage =
    fs::path(SONARIK_SOURCE_DIR) / "tests/geo/real-data/node_modules/@ip-location-db/geo-whois-asn-country";

struct Row {
    std::string from, to, code;
};

// The file's rows, split by this test's own simple reading (the list has no quotes).
std::vector<Row> readRows(const fs::path& path) {
    // Each line becomes one row, even a blank or short one, whose absent fields stay empty; text
    // after a third comma is ignored. The row count can therefore be compared directly with the
    // size the database reports.
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Row r;
        std::getline(fields, r.from, ',');
        std::getline(fields, r.to, ',');
        std::getline(fields, r.code, ',');
        rows.push_back(r);
    }
    return rows;
}

std::string dotted(uint32_t a) {
    return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

class RealData : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kPackage / "geo-whois-asn-country-ipv4.csv")) {
            // A skip raised in SetUp keeps the test body from running, so a machine without the
            // package reports skipped tests and not failed loads.
            GTEST_SKIP() << "npm package not installed in tests/geo/real-data (scripts/setup-test.sh installs it)";
        }
    }
};

TEST_F(RealData, BothIPv4FormsAnswerTheirOwnRows) {
    for (const char* name : {"geo-whois-asn-country-ipv4.csv", "geo-whois-asn-country-ipv4-num.csv"}) {
        const fs::path file = kPackage / name;
        const auto rows = readRows(file);
        // This has to stop the test on a short list: with fewer than 97 rows the step of the loop
        // below would be 0 and it would not end.
        ASSERT_GT(rows.size(), 100000u) << name;
        DB db;
        auto st = db.LoadFile(file.string());
        ASSERT_TRUE(st) << name << ": " << st.error().message();
        EXPECT_EQ(db.Size(), rows.size()) << name;
        EXPECT_EQ(db.Source(), name);
        EXPECT_FALSE(db.HasCity());
        // Samples rows evenly across the list. With 200000 rows the step is 2061, which visits 98
        // of them.
        for (size_t i = 0; i < rows.size(); i += rows.size() / 97) {
            const Row& r = rows[i];
            // The same parser reads a dotted and an integer bound, so one loop serves both files.
            const uint32_t from = *parseBound(r.from), to = *parseBound(r.to);
            std::string_view table_name = countryName(r.code);
            // A code without an entry in the name table is expected to come back as its own
            // country name.
            const Location want{r.code, table_name.empty() ? r.code : std::string(table_name), "", ""};
            // Both ends belong to the range. The midpoint is taken from the difference because
            // from + to can exceed 32 bits: 3000000000 and 3000000010 give 3000000005 this way.
            for (uint32_t a : {from, to, from + (to - from) / 2}) {
                EXPECT_EQ(db.Lookup(dotted(a)), want) << name << " row " << i << " at " << dotted(a);
                // The IPv4-mapped IPv6 spelling of an address must find the same row.
                EXPECT_EQ(db.Lookup("::ffff:" + dotted(a)), want) << name << " row " << i;
            }
        }
        EXPECT_EQ(db.Lookup("1.0.0.1").Country, "AU") << name;
    }
}

TEST_F(RealData, IPv6FilesHoldNoUsableRow) {
    for (const char* name : {"geo-whois-asn-country-ipv6.csv", "geo-whois-asn-country-ipv6-num.csv"}) {
        DB db;
        auto st = db.LoadFile((kPackage / name).string());
        // A file without usable rows counts as a failed load, and the database must stay unloaded
        // after it.
        ASSERT_FALSE(st) << name;
        EXPECT_EQ(st.error().message(), "no usable IPv4 rows parsed (unsupported CSV layout?)");
        EXPECT_FALSE(db.Loaded());
    }
}

}  // namespace
}  // namespace sonarik::geo
