// A file of the data directory that cannot be read is kept beside it as
// NAME.bad-YYYYMMDD-HHMMSS (local time) before anything new is written in its
// place: what it holds may still be recovered by hand. These name such a copy
// and make it; a copy never replaces another one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/instant.h"

namespace sonarik {

// The path a kept copy of path gets at now: NAME.bad-YYYYMMDD-HHMMSS, with
// -2, -3, ... after it when a copy of that second is already there.
std::string BadCopyPath(const std::string& path, const Instant& now);
// Writes text (the file's bytes as they were read) to a new file at
// BadCopyPath and returns that path; the file itself stays.
Result<std::string> KeepBadCopy(const std::string& path, std::string_view text, const Instant& now);
// Renames the file at path to BadCopyPath and returns that path: for a file
// whose bytes cannot be read at all.
Result<std::string> MoveBadFileAside(const std::string& path, const Instant& now);
// For the log line: "kept as NAME" with the copy's file name, or why no copy
// could be kept.
std::string KeptCopyNote(const Result<std::string>& copy);

}  // namespace sonarik
