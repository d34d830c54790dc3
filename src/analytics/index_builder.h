// Columns from JSON: one day file parsed into the in-memory columns, the way
// the range queries read it (a line that does not parse is skipped), and the
// open sessions likewise. Session rows come ascending by start.
#pragma once

#include <vector>

#include "analytics/columns.h"
#include "analytics/day_source.h"
#include "store/store.h"

namespace sonarik::analytics {

void ParseDay(const Store& st, int64_t day, SessionColumns& out);
void ParseDay(const Store& st, int64_t day, SampleColumns& out);
void ColumnsOf(const std::vector<Session>& sessions, SessionColumns& out);

}  // namespace sonarik::analytics
