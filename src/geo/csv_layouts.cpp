// The geo CSV layouts: bounds and fields of a record, the layout it has, and
// the country name it gets when the file gives none.
#include "geo/csv_layouts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "geo/country_names.h"
#include "geo/ip_address.h"

namespace sonarik::geo {

namespace {

// A field trimmed, and empty when it is exactly "-".
std::string_view cleanField(std::string_view s) {
    s = TrimSpace(s);
    return s == "-" ? std::string_view{} : s;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isCode(std::string_view s) { return s.size() == 2 && isLetter(s[0]) && isLetter(s[1]); }

std::string_view nameForCode(std::string_view code) {
    char upper[2] = {code[0], code[1]};
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string_view name = countryName(std::string_view(upper, 2));
    return name.empty() ? code : name;
}

}  // namespace

Result<std::shared_ptr<const RangeTable>> readRanges(CsvReader& reader) {
    RangeTableBuilder builder;
    // Rows of one country come in runs; remember the latest name found.
    char last_code[2] = {0, 0};
    std::string_view last_name;
    for (;;) {
        auto more = reader.Next();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const size_t n = reader.FieldCount();
        if (n < 3) continue;
        auto f = reader.Fields();
        auto from = parseBound(f[0]);
        if (!from) continue;
        auto to = parseBound(f[1]);
        if (!to) continue;
        std::string_view f2 = cleanField(f[2]);
        std::string_view f3 = n > 3 ? cleanField(f[3]) : std::string_view{};
        std::string_view f4 = n > 4 ? cleanField(f[4]) : std::string_view{};
        std::string_view f5 = n > 5 ? cleanField(f[5]) : std::string_view{};
        if (!isCode(f2)) continue;

        std::string_view country, name, region, city;
        if (isCode(f3)) {  // DB-IP city: continent, country, region, city
            country = f3;
            region = f4;
            city = f5;
        } else if (!f3.empty()) {  // IP2Location: code, name, region, city
            country = f2;
            name = f3;
            region = f4;
            city = f5;
        } else {  // country list
            country = f2;
        }
        if (name.empty()) {
            if (country[0] != last_code[0] || country[1] != last_code[1]) {
                last_code[0] = country[0];
                last_code[1] = country[1];
                last_name = nameForCode(std::string_view(last_code, 2));
            }
            name = last_name;
        }
        if (auto st = builder.add(*from, *to, country, name, region, city); !st) return std::unexpected(st.error());
    }
    if (builder.size() == 0) return Fail("{}", kNoUsableRows);
    auto table = builder.finish();
    if (!table) return std::unexpected(table.error());
    return std::move(*table);
}

Result<std::shared_ptr<const RangeTable>> readRangesFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        int err = errno;
        return Fail("open {}: {}", path, std::strerror(err));
    }
    CsvReader reader = CsvReader::ForFile(f);
    auto table = readRanges(reader);
    std::fclose(f);
    return table;
}

}  // namespace sonarik::geo
