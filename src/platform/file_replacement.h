// Replacing a file whole: the new content goes to a temporary file beside it
// (the name plus ".tmp") that one rename then puts in its place, so a reader
// or a crash finds the old file or the new one, never a mix of the two. The
// program's one atomic file writer: base's WriteFileAtomic is built on it, and
// the geo update, which checks the new file before it replaces the old one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/regular_file.h"

namespace sonarik {

class FileReplacement {
public:
    // Starts the temporary file of dest afresh (a file a crash left there goes).
    static Result<FileReplacement> Begin(const std::string& dest);

    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&&) = delete;
    // Removes the temporary file unless it was committed.
    ~FileReplacement();

    Status Write(std::string_view data);
    // Closes the temporary file. With sync its bytes reach the disk first, so
    // that even a power cut after the rename leaves the old or the new file;
    // without it only a crash of the process is covered.
    Status Close(bool sync);
    // The temporary file, to be read for a check between Close and Commit.
    const std::string& TempPath() const { return temp_; }
    // Renames the temporary file over dest, closing it unsynced if Close was not called.
    Status Commit();

private:
    FileReplacement(std::string dest, std::string temp, OutputFile out)
        : dest_(std::move(dest)), temp_(std::move(temp)), out_(std::move(out)) {}

    std::string dest_;
    std::string temp_;  // empty once committed or moved from
    std::optional<OutputFile> out_;
};

}  // namespace sonarik
