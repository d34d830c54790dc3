// Reading the open sessions that an active-sessions.json lists, for the start
// and for a restore that adds a backup's open sessions to the current ones.
// The file itself is owned by the Store (active_sessions.cpp).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "store/day_files.h"

namespace sonarik {

struct OpenSessionsText {
    std::vector<Session> sessions;
    size_t skipped = 0;      // records that do not read, or lack what the live state is keyed by
    std::string unreadable;  // why none could be read (the text is no array), else empty
};

// The open sessions listed in an active-sessions.json's text. One damaged
// record costs only itself; a text that is no array gives none.
OpenSessionsText ReadOpenSessions(std::string_view text);

// The IDs among wanted whose record stands whole on one of the session lines
// that walk hands over (a closed session's line in a sessions day file). A
// line cut short by a crash does not parse and so does not count.
std::set<std::string> RecordedSessionIDs(const std::function<void(const LineFn&)>& walk,
                                         const std::set<std::string>& wanted);

}  // namespace sonarik
