// The index file of one day and kind: a fixed header, a directory with the
// place, length and checksum of every column, the checksum of both, then the
// columns, each 8-byte aligned. Reading checks all of it and every code
// against the dictionary; anything that does not fit is an error, and the
// caller rebuilds. Numbers are in the byte order of the machine (x86-64 and
// the Windows build alike: little-endian).
//
//   OFFSET      SIZE  DESCRIPTION
//        0         8  magic "SNRKIDX\n"
//        8         4  format version, kIndexVersion
//       12         4  kind: 1 sessions, 2 samples, 3 plays (the runs of the samples)
//       16         8  day, in days since 1970-01-01
//       24         8  size of the day file it was built from
//       32         8  modification time of that file, Unix nanoseconds
//       40         8  rows
//       48         4  n, the columns: the kind's data columns, then the dictionary's offsets and bytes
//       52         4  zero
//       56         8  sessions: earliest start, Unix seconds (INT64_MAX for no rows); other kinds 0
//       64         8  sessions: latest end, Unix seconds (INT64_MIN for no rows); other kinds 0
//       72         4  nanoseconds of the earliest start
//       76         4  nanoseconds of the latest end
//       80    24 * n  per column: offset, bytes, checksum (8 bytes each)
//   80+24n         8  checksum of the bytes before it
#pragma once

#include <cstdint>
#include <string>

#include "analytics/columns.h"
#include "analytics/day_source.h"
#include "base/error.h"

namespace sonarik::analytics {

// 2: the header carries the sessions' span; the samples' and the runs' day
//    step, the runs' listener seconds. (3: both, where a build had one of them.)
inline constexpr uint32_t kIndexVersion = 3;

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
// The span of a sessions' index from its header alone (checked as a whole),
// without reading a column.
Result<SessionSpan> ReadIndexSpan(const std::string& path, const IndexKey& key);

}  // namespace sonarik::analytics
