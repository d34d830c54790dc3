// The geo database object: its lock, the swap of a new table, and Lookup.
#include "geo/db.h"

#include <filesystem>
#include <mutex>

#include "base/ip_address.h"
#include "base/text.h"
#include "geo/csv_layouts.h"
#include "geo/range_table.h"

namespace sonarik::geo {

// Keeps one read-only range table behind a shared pointer and answers queries from it. A load runs
// from ReadTable, which touches no member, to Install, which holds the lock exclusively just for
// two swaps; the queries hold it shared and treat a null table as empty. Table and source name
// change together, but two separate queries may see different tables.
DB::DB() = default;
DB::~DB() = default;

Result<std::shared_ptr<const RangeTable>> DB::ReadTable(const std::string& path) { return readRangesFile(path); }

void DB::Install(std::shared_ptr<const RangeTable> table, std::string source) {
    {
        std::unique_lock lock(mu_);
        table_.swap(table);
        source_.swap(source);
    }
    // The previous table is freed here, after the lock is released.
}

Status DB::LoadFile(const std::string& path) {
    auto table = ReadTable(path);
    if (!table) return std::unexpected(table.error());
    Install(std::move(*table), std::filesystem::path(path).filename().string());
    return Ok();
}

Location DB::Lookup(std::string_view ip) const {
    // Parsing uses no shared state, so text that is no address returns without touching the lock.
    auto addr = ParseIPv4OrMapped(TrimSpace(ip));
    if (!addr) return {};
    std::shared_lock lock(mu_);
    if (!table_) return {};
    return table_->find(*addr);
}

bool DB::Loaded() const {
    std::shared_lock lock(mu_);
    return table_ && table_->size() > 0;
}

std::string DB::Source() const {
    std::shared_lock lock(mu_);
    return source_;
}

bool DB::HasCity() const {
    std::shared_lock lock(mu_);
    return table_ && table_->hasCity();
}

size_t DB::Size() const {
    std::shared_lock lock(mu_);
    return table_ ? table_->size() : 0;
}

size_t DB::MemoryBytes() const {
    std::shared_lock lock(mu_);
    return table_ ? table_->memoryBytes() : 0;
}

}  // namespace sonarik::geo
