// How the rows of an older installation become records: the three lookup
// tables of one database file (addresses, players, countries, keyed by rowid),
// the date window, and the rules that turn a sessions row into a Session and a
// peaks row into a Sample. Values are positional; columns count from 0 here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/records.h"
#include "sqlite/reader.h"

namespace sonarik::importer {

// One entry of the country lookup.
struct cc {
    std::string name;
    std::string iso;
};

// A map from rowid to value. Rowids of a lookup table are mostly 1..N, so they
// live in a vector; far-off ones (which a vector would pay for in memory) go
// to a hash map.
template <typename T>
class RowidMap {
public:
    void Put(int64_t rowid, T v) {
        if (rowid >= 0 && rowid < denseLimit()) {
            const auto i = static_cast<std::size_t>(rowid);
            if (i >= dense_.size()) {
                dense_.resize(i + 1);
                has_.resize(i + 1);
            }
            if (!has_[i]) ++count_;
            dense_[i] = std::move(v);
            has_[i] = true;
            return;
        }
        if (sparse_.insert_or_assign(rowid, std::move(v)).second) ++count_;
    }

    // The value under rowid, or nullptr.
    const T* Find(int64_t rowid) const {
        if (rowid >= 0 && static_cast<uint64_t>(rowid) < dense_.size()) {
            const auto i = static_cast<std::size_t>(rowid);
            return has_[i] ? &dense_[i] : nullptr;
        }
        auto it = sparse_.find(rowid);
        return it == sparse_.end() ? nullptr : &it->second;
    }

    int64_t Size() const { return count_; }

private:
    // The vector never grows past four slots per entry (plus a first stretch).
    int64_t denseLimit() const { return 4 * (count_ + 1024); }

    std::vector<T> dense_;
    std::vector<bool> has_;
    std::unordered_map<int64_t, T> sparse_;
    int64_t count_ = 0;
};

// The lookups of one database file.
struct Lookups {
    RowidMap<std::string> ips;     // ipmapping: address text
    RowidMap<std::string> agents;  // useragents: user-agent text
    RowidMap<cc> countries;        // countries: name and code
};

// Reads ipmapping, useragents and countries when present. A table that fails
// part-way keeps what was read before the failure; nothing is reported.
Lookups LoadLookups(sqlite::DB& db);

// Start times (sessions) and times (samples) outside [Min, Max] are not imported.
struct DateWindow {
    int64_t Min = 0;
    int64_t Max = 0;
    bool Contains(int64_t t) const { return t >= Min && t <= Max; }
};

// 2000-01-01 00:00:00 UTC up to 24 hours after now, both ends included.
DateWindow WindowAt(const Instant& now);

// A number column: an integer as it is, a float truncated toward zero, anything else 0.
int64_t Num(const sqlite::Value& v);

enum class RowOutcome {
    Ignored,   // too few values: not counted anywhere
    Skipped,   // start outside the date window
    Imported,  // the record is filled in
};

// Fills every field of s but ID from one row of a sessions table. s is reused
// from row to row, so its texts keep their capacity.
RowOutcome SessionFromRow(std::span<const sqlite::Value> row, std::string_view table, const Lookups& lk,
                          const DateWindow& window, const std::string& streamID, Session& s);

// Fills s from one row of a samples table: Ignored for too few values, Skipped
// for a time outside the window (which, unlike a session's, counts nowhere).
RowOutcome SampleFromRow(std::span<const sqlite::Value> row, const DateWindow& window, const std::string& streamID,
                         Sample& s);

}  // namespace sonarik::importer
