// The index file of one day and kind: a fixed header (magic, format version,
// kind, day, the size and modification time of the day file it was built
// from, row count, first time), a directory with the place, length and
// checksum of every column, the header's own checksum, then the columns,
// each 8-byte aligned. Reading checks all of it and every code against the
// dictionary; anything that does not fit is an error, and the caller rebuilds.
#pragma once

#include <cstdint>
#include <string>

#include "analytics/columns.h"
#include "analytics/day_source.h"
#include "base/error.h"

namespace sonarik::analytics {

// 2: the samples' and the runs' day step, the runs' listener seconds.
inline constexpr uint32_t kIndexVersion = 2;

// Who the file must belong to: a file for another day, kind or day-file state is foreign or stale.
struct IndexKey {
    Kind kind = Kind::Sessions;
    int64_t day = 0;
    FileStamp source;
};

// Writes through a temporary file and a rename.
Status WriteIndex(const std::string& path, const IndexKey& key, SessionColumns& columns);
Status WriteIndex(const std::string& path, const IndexKey& key, SampleColumns& columns);
Status WriteIndex(const std::string& path, const IndexKey& key, RunColumns& columns);

// Reads the columns of want (and the dictionary) into out, reusing its
// memory; the others are left empty.
Status ReadIndex(const std::string& path, const IndexKey& key, ColumnSet want, SessionColumns& out);
Status ReadIndex(const std::string& path, const IndexKey& key, ColumnSet want, SampleColumns& out);
Status ReadIndex(const std::string& path, const IndexKey& key, ColumnSet want, RunColumns& out);

}  // namespace sonarik::analytics
