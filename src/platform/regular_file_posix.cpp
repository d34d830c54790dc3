// POSIX: the path is opened with O_NONBLOCK, so that a named pipe without a
// writer answers at once, and fstat on the open descriptor decides what it is
// (a check by name before opening could be raced by a swap of the file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/regular_file.h"

namespace sonarik {

namespace {

std::unexpected<Error> sysFail(std::string_view op, const std::string& path, int err) {
    return Fail("{} {}: {}", op, path, std::strerror(err));
}

// What a path that is not a regular file is, in the words of an error.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

int fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

Result<InputFile> InputFile::Open(const std::string& path) {
    const int f = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0) return sysFail("open", path, errno);
    struct stat st {};
    if (::fstat(f, &st) != 0) {
        const int err = errno;
        ::close(f);
        return sysFail("stat", path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(f);
        return Fail("{} is {}, not a file", path, kindOf(st.st_mode));
    }
    return InputFile(f, st.st_size);
}


InputFile::~InputFile() {
    if (handle_ >= 0) ::close(fd(handle_));
}

Result<size_t> InputFile::ReadAt(int64_t offset, std::span<char> out) const {
    for (;;) {
        const ssize_t n = ::pread(fd(handle_), out.data(), out.size(), offset);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return Fail("read: {}", std::strerror(errno));
    }
}

Result<OutputFile> OutputFile::Create(const std::string& path) {
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f < 0) return sysFail("create", path, errno);
    return OutputFile(f, path);
}


OutputFile::~OutputFile() {
    if (handle_ >= 0) ::close(fd(handle_));
}

Status OutputFile::Write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd(handle_), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysFail("write", path_, errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
}

Status OutputFile::Finish() {
    const int f = fd(std::exchange(handle_, -1));
    if (::fsync(f) != 0) {
        const int err = errno;
        ::close(f);
        return sysFail("sync", path_, err);
    }
    if (::close(f) != 0) return sysFail("close", path_, errno);
    return Ok();
}

}  // namespace sonarik
