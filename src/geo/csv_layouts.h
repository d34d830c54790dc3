// Reading a geo CSV into a range table. Each record is judged by itself as one
// of three layouts: DB-IP city (start, end, continent, country, region, city),
// IP2Location (start, end, code, name, region, city) or a country list
// (start, end, code); records that fit none are skipped.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "geo/csv_reader.h"
#include "geo/range_table.h"

namespace sonarik::geo {

inline constexpr char kNoUsableRows[] = "no usable IPv4 rows parsed (unsupported CSV layout?)";

// Reads every record; a CSV error or a file without any usable row fails.
Result<std::shared_ptr<const RangeTable>> readRanges(CsvReader& reader);

// Opens, reads and closes the file at path.
Result<std::shared_ptr<const RangeTable>> readRangesFile(const std::string& path);

}  // namespace sonarik::geo
