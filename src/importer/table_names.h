// The two kinds of history table an older installation keeps per stream:
// radioN_listeners_M (listening sessions) and radioN_peaks (listener counts
// over time), recognised by name alone.
#pragma once

#include <string_view>

namespace sonarik::importer {

// True for "radio", digits, "_listeners_", digits, and nothing else.
bool IsSessionsTable(std::string_view name);
// True for "radio", digits, "_peaks", and nothing else.
bool IsSamplesTable(std::string_view name);

}  // namespace sonarik::importer
