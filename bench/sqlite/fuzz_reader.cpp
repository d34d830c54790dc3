// libFuzzer target: every input is written out as a database file, opened with
// the reader, and every table it lists is scanned to the end, touching every
// value. Build and run: see make_fuzz_seeds.sh.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "sqlite/reader.h"

namespace {

std::string inputPath() {
    // A memory-backed folder where there is one: the file is rewritten for every input.
    std::error_code ec;
    const std::filesystem::path dir =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
    return (dir / ("sonarik-sqlite-fuzz-" + std::to_string(std::random_device{}()) + ".db")).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = inputPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto db = sonarik::sqlite::Open(path);
    if (!db) return 0;
    const std::vector<std::string> names = db->Tables();
    volatile std::uint64_t sink = 0;
    for (const auto& name : names) {
        (void)db->Scan(name, [&](std::int64_t rowid, std::span<const sonarik::sqlite::Value> values) {
            sink = sink + static_cast<std::uint64_t>(rowid);
            for (const auto& v : values) {
                sink = sink + static_cast<std::uint64_t>(sonarik::sqlite::ToInt(v).value_or(0)) +
                       sonarik::sqlite::ToText(v).size();
            }
            return sonarik::Ok();
        });
    }
    (void)db->Close();
    return 0;
}
