// Random databases written by libsqlite3 and read back by both the library and
// the reader: page size, reserve, columns, values, deletions, updates and added
// columns all vary with the seed, and every row must come out the same.
#include <bit>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "sqlite/reader.h"
#include "sqlite_test_util.h"

namespace sonarik::sqlite {
namespace {

using namespace sonarik::sqlite::testing;

class RandomDb {
public:
    explicit RandomDb(std::uint64_t seed) : rng_(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    Value value() {
        switch (pick(0, 9)) {
            case 0: return std::monostate{};
            case 1: return std::int64_t{pick(0, 1)};
            case 2: {
                // An integer of random width, so every serial type 1 to 6 occurs.
                const int bits = pick(1, 64);
                std::uint64_t v = rng_();
                if (bits < 64) v &= (std::uint64_t{1} << bits) - 1;
                return static_cast<std::int64_t>(pick(0, 1) ? v : ~v);
            }
            case 3: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
            case 4: {
                // Any bit pattern: subnormals, infinities, negative zero. SQLite stores NaN as null.
                const double d = std::bit_cast<double>(rng_());
                return std::isnan(d) ? 0.5 : d;
            }
            case 5: return text(pick(0, 30));
            case 6: return text(pick(0, 3) == 0 ? sizes_[pick(0, 3)] : pick(30, 300));
            case 7: {
                Blob b(pick(0, 3) == 0 ? sizes_[pick(0, 3)] : pick(0, 40));
                fill(b.data(), b.size(), false);
                return b;
            }
            case 8: return static_cast<double>(pick(-1000, 1000));  // whole floats stay floats without affinity
            default: return std::int64_t{pick(-100, 100)};
        }
    }

    // Lengths around a page's spill threshold and well past it.
    void setPage(int page_size, int reserved) {
        const int x = page_size - reserved - 35;
        sizes_[0] = x - 20;
        sizes_[1] = x + pick(0, 40);
        sizes_[2] = (page_size <= 8192 ? page_size * 3 : page_size) + pick(0, 100);
        sizes_[3] = pick(100, 600);
    }

private:
    std::string text(std::size_t n) {
        std::string s(n, ' ');
        fill(reinterpret_cast<std::uint8_t*>(s.data()), n, true);
        return s;
    }

    // Random bytes, eight from each draw; for texts, letters and other non-zero bytes.
    void fill(std::uint8_t* out, std::size_t n, bool as_text) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 8 == 0) bits = rng_();
            const auto b = static_cast<std::uint8_t>(bits >> (8 * (i % 8)));
            out[i] = !as_text ? b : (b & 1) ? static_cast<std::uint8_t>('a' + b % 26) : static_cast<std::uint8_t>(b | 1);
        }
    }

    std::mt19937_64 rng_;
    int sizes_[4] = {10, 20, 30, 40};
};

TEST(SqliteDifferential, RandomDatabasesReadLikeTheLibrary) {
    constexpr int kPageSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    TempDir dir;
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        RandomDb rnd(seed);
        const int page_size = kPageSizes[rnd.pick(0, 7)];
        const int reserved = rnd.pick(0, 2) == 0 ? 0 : rnd.pick(1, page_size == 512 ? 32 : 255);
        rnd.setPage(page_size, reserved);
        const auto path = dir / fmt::format("rand{}.db", seed);

        struct Table {
            std::string name;
            int columns;
            int ipk;  // column declared INTEGER PRIMARY KEY, or -1
        };
        std::vector<Table> tables;
        {
            Lite lite(path);
            lite.Exec(fmt::format("PRAGMA page_size={}", page_size));
            lite.ReserveBytes(reserved);
            lite.Exec("PRAGMA journal_mode=MEMORY");
            const int table_count = rnd.pick(1, 3);
            for (int t = 0; t < table_count; ++t) {
                Table tab{fmt::format("T{}_{}", seed, t), rnd.pick(1, 6), -1};
                if (rnd.pick(0, 2) == 0) tab.ipk = rnd.pick(0, tab.columns - 1);
                std::string cols;
                for (int c = 0; c < tab.columns; ++c) {
                    cols += fmt::format("{}c{}{}", c ? "," : "", c, c == tab.ipk ? " INTEGER PRIMARY KEY" : "");
                }
                lite.Exec(fmt::format("CREATE TABLE {}({})", tab.name, cols));
                if (rnd.pick(0, 3) == 0) lite.Exec(fmt::format("CREATE INDEX i_{} ON {}(c0)", tab.name, tab.name));
                tables.push_back(tab);
            }
            lite.Exec("BEGIN");
            for (auto& tab : tables) {
                // Fewer rows on large pages, whose long values are large too.
                const int rows = rnd.pick(0, 3) == 0 ? rnd.pick(0, 5) : rnd.pick(50, page_size <= 8192 ? 600 : 120);
                for (int r = 0; r < rows; ++r) {
                    std::vector<Value> vals;
                    for (int c = 0; c < tab.columns; ++c) {
                        vals.push_back(c == tab.ipk ? Value{std::monostate{}} : rnd.value());
                    }
                    const std::int64_t rowid = rnd.pick(0, 4) == 0 ? std::int64_t{rnd.pick(1, 1 << 30)} * 1000 : 0;
                    if (rowid != 0 && tab.ipk >= 0) vals[tab.ipk] = rowid;
                    lite.Exec(fmt::format("DELETE FROM {} WHERE rowid={}", tab.name, rowid));
                    lite.Insert(tab.name, vals);
                    if (r == rows / 2 && rnd.pick(0, 2) == 0) {
                        // Rows written before this hold fewer values than the table has columns.
                        lite.Exec(fmt::format("ALTER TABLE {} ADD COLUMN c{}", tab.name, tab.columns++));
                    }
                }
                if (rnd.pick(0, 1)) lite.Exec(fmt::format("DELETE FROM {} WHERE rowid % 3 = 0", tab.name));
                if (rnd.pick(0, 1) && tab.columns - 1 != tab.ipk) {
                    lite.Exec(fmt::format("UPDATE {} SET c{} = randomblob(abs(random()) % 3000) WHERE rowid % 5 = 1",
                                          tab.name, tab.columns - 1));
                }
            }
            lite.Exec("COMMIT");
        }

        auto db = Open(path);
        ASSERT_TRUE(db) << db.error().message();
        ASSERT_EQ(db->Tables().size(), tables.size());
        EXPECT_TRUE(db->Close());
        for (const auto& tab : tables) EXPECT_TRUE(SameRowsAsLibrary(path, tab.name, tab.ipk));
    }
}

}  // namespace
}  // namespace sonarik::sqlite
