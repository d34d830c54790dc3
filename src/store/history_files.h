// The files that make up the recorded history of a data directory: every file
// directly in samples/ and sessions/ (day files and whatever else lies there),
// then active-sessions.json. Backup, restore and clean all act on this one set.
#pragma once

#include <string>
#include <vector>

namespace sonarik {

// Their names relative to dir ("samples/2021-06-30.ndjson", ...): samples and
// sessions each in ascending order, active-sessions.json last when it exists.
// Subfolders and their contents are no part of it; a folder that cannot be
// listed contributes nothing.
std::vector<std::string> HistoryFiles(const std::string& dir);

}  // namespace sonarik
