// DB: the geo database. It locates an IPv4 address in a table of address
// ranges loaded from a CSV file, answering country code, country name, region
// and city. Lookups share a reader-writer lock; a load reads and sorts its new
// table without the lock and swaps it in at once, so lookups never wait for a
// file and never see half a table.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sonarik::geo {

// The answer for one address; four empty texts when it is not located.
struct Location {
    std::string Country;      // two-letter code as the file has it
    std::string CountryName;  // from the file, else from the built-in table, else the code
    std::string Region;
    std::string City;
    bool operator==(const Location&) const = default;
};

class RangeTable;

class DB {
public:
    DB();
    ~DB();
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;

    // Loads the CSV file at path under its base name. On any failure (open,
    // read, bad quoting, no usable row) the table in use stays as it was.
    Status LoadFile(const std::string& path);

    // Locates an IPv4 address (or an IPv6 address mapping one), trimmed of
    // white space first. Never fails: unknown gives four empty texts.
    Location Lookup(std::string_view ip) const;

    // True when the table has at least one range.
    bool Loaded() const;
    // The base name of the file the table came from; empty before the first load.
    std::string Source() const;
    // True when at least one range has a city.
    bool HasCity() const;

    // Loading in two steps, for a caller that must check a file before putting
    // it in place: ReadTable parses without touching the table in use, Install
    // swaps the result in under the given source name.
    static Result<std::shared_ptr<const RangeTable>> ReadTable(const std::string& path);
    void Install(std::shared_ptr<const RangeTable> table, std::string source);

    // Number of ranges, and bytes held by the table (texts included).
    size_t Size() const;
    size_t MemoryBytes() const;

private:
    mutable std::shared_mutex mu_;
    std::shared_ptr<const RangeTable> table_;
    std::string source_;
};

}  // namespace sonarik::geo
