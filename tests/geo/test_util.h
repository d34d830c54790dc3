// Helpers for the geo tests: a scratch directory removed afterwards, whole-file
// reads and writes, and gzip members made with zlib.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "geo/db.h"

namespace sonarik::geo {
// Readable failure messages for lookups.
inline void PrintTo(const Location& l, std::ostream* os) {
    *os << "{" << l.Country << " | " << l.CountryName << " | " << l.Region << " | " << l.City << "}";
}
}  // namespace sonarik::geo

namespace sonarik::geo::geotest {

// Creates its directory on construction and deletes it with everything inside on destruction, so
// paths handed out by file() or str() are of use only while the object lives.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        // Outside a running test there is no test info, and the name falls back to "x".
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The random number keeps apart processes that run the same test at once; the counter
        // keeps apart several directories within one process.
        std::string name = std::string("sonarik-geo-") + (info ? info->name() : "x") + "-" +
                           std::to_string(std::random_device{}()) + "-" + std::to_string(counter++);
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the test program.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeText(const std::string& path, std::string_view text) {
    // Binary mode keeps line endings and zero bytes as given, and older content is dropped.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed ASSERT returns from this helper only, which is also why it must return void; the
    // calling test carries on, marked as failed.
    ASSERT_TRUE(out.good()) << path;
}

inline std::string readText(const std::string& path) {
    // A file that can't be opened yields an empty string and no test failure.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One complete gzip member holding text.
inline std::string gzipMember(std::string_view text, int level = Z_DEFAULT_COMPRESSION) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after initialisation so that it fits these settings. The buffer must
    // hold the whole result, since deflate is called once and has to reach the end of the stream.
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64, '\0');
    // zlib's input pointer is not const by default, but deflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Cuts the unused tail, which would otherwise follow the member as zero bytes.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace sonarik::geo::geotest
