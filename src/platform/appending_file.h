// A file kept open for appending, as the day files and the log are written:
// every write lands at the end of the file, also when another handle or
// process appends at the same moment (O_APPEND; FILE_APPEND_DATA on Windows),
// so whole records never interleave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace sonarik {

class AppendingFile {
public:
    // Opens path, creating it (readable by all, writable by its owner) when
    // missing; fails with "open path: reason".
    static Result<AppendingFile> Open(const std::string& path);

    AppendingFile(AppendingFile&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
    AppendingFile& operator=(AppendingFile&& other) noexcept {
        std::swap(handle_, other.handle_);
        std::swap(path_, other.path_);
        return *this;
    }
    ~AppendingFile();

    // The file's last byte; nothing when it is empty or cannot be read.
    std::optional<char> LastByte() const;
    // Writes data with one system call; a short write is an error.
    Status Append(std::string_view data);

private:
    AppendingFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = -1;
    std::string path_;
};

}  // namespace sonarik
