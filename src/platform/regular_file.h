// Files named by a path that a user typed or an archive listed. Opening never
// blocks: a named pipe, a device or a folder where a file is expected is
// refused at once with an error saying what the path is, instead of waiting
// for a writer that never comes. Written files reach the disk before they are
// closed, so a rename afterwards never exposes bytes that a power cut loses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace sonarik {

// A regular file opened for reading at any offset.
class InputFile {
public:
    // Fails with "%s is a folder, not a file" (likewise a named pipe, a device,
    // a socket) or "open %s: reason".
    static Result<InputFile> Open(const std::string& path);

    InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}
    InputFile& operator=(InputFile&& other) noexcept {
        std::swap(handle_, other.handle_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~InputFile();

    // The size when it was opened.
    int64_t Size() const { return size_; }
    // Reads up to out.size() bytes from offset; 0 at the end of the file.
    Result<size_t> ReadAt(int64_t offset, std::span<char> out) const;

private:
    InputFile(std::intptr_t handle, int64_t size) : handle_(handle), size_(size) {}

    std::intptr_t handle_ = -1;
    int64_t size_ = 0;
};

// A file that did not exist before, written from start to end.
class OutputFile {
public:
    // Fails when path exists: a file is never written over by accident.
    static Result<OutputFile> Create(const std::string& path);

    OutputFile(OutputFile&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
    OutputFile& operator=(OutputFile&& other) noexcept {
        std::swap(handle_, other.handle_);
        std::swap(path_, other.path_);
        return *this;
    }
    // Closes a file that was not finished; what was written stays.
    ~OutputFile();

    Status Write(std::string_view data);
    // Syncs the bytes to the disk and closes the file.
    Status Finish();

private:
    OutputFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = -1;
    std::string path_;
};

}  // namespace sonarik
