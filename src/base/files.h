// File-system helpers with the program's conventions: files readable by all
// and writable by their owner, whole-file replacement through a temporary file
// and a rename so that a crash never leaves a half-written file behind, and
// appends that always start a line of their own.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sonarik {

// Creates dir and its missing parents (as the umask allows, like mkdir -p).
Status MakeDirs(const std::string& dir);
// The whole file; the error names the path. A folder, a named pipe or a
// device is refused at once instead of read.
Result<std::string> ReadFile(const std::string& path);
// Writes path + ".tmp" completely, then renames it over path. With sync the
// data reaches the disk before the rename, so even a power cut leaves the old
// or the new file; without it only a process crash is covered.
Status WriteFileAtomic(const std::string& path, std::string_view content, bool sync = true);
// Appends data with one write call, creating the file (0644) when missing.
// When the file does not end in a line feed (a line cut short), one is written
// first, so that the data starts a line of its own. A short write is an error.
Status AppendFile(const std::string& path, std::string_view data);
// Joins two path elements with one slash.
std::string JoinPath(std::string_view a, std::string_view b);
bool FileExists(const std::string& path);

}  // namespace sonarik
