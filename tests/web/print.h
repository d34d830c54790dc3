// Readable failure messages for the web front's records.
#pragma once

#include <ostream>

#include "web/live.h"
#include "web/stats.h"

namespace sonarik::web {

inline void PrintTo(const countryCount& c, std::ostream* os) {
    *os << "{" << c.Code << ", " << c.Name << ", " << c.Count << "}";
}
inline void PrintTo(const labelCount& l, std::ostream* os) { *os << "{" << l.Label << ", " << l.Count << "}"; }

}  // namespace sonarik::web
