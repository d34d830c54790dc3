// POSIX implementations of the file helpers; errors read "op path: reason".
#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonarik {

namespace {

std::unexpected<Error> sysFail(std::string_view op, const std::string& path, int err) {
    return Fail("{} {}: {}", op, path, std::strerror(err));
}

Status writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail("{}", std::strerror(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
}

}  // namespace

std::string JoinPath(std::string_view a, std::string_view b) {
    std::string out(a);
    if (!out.empty() && out.back() != '/') out += '/';
    out += b;
    return out;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Status MakeDirs(const std::string& dir) {
    if (dir.empty()) return Ok();
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return sysFail("mkdir", partial, errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return sysFail("mkdir", dir, errno);
    if (!S_ISDIR(st.st_mode)) return sysFail("mkdir", dir, ENOTDIR);
    return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysFail("open", path, errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return sysFail("read", path, err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Status WriteFileAtomic(const std::string& path, std::string_view content, bool sync) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return sysFail("open", tmp, errno);
    auto written = writeAll(fd, content);
    if (written && sync && ::fsync(fd) != 0) written = sysFail("sync", tmp, errno);
    if (::close(fd) != 0 && written) written = sysFail("close", tmp, errno);
    if (!written) {
        ::unlink(tmp.c_str());
        return Fail("write {}: {}", tmp, written.error().message());
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) return sysFail("rename", tmp, errno);
    return Ok();
}

Status AppendFile(const std::string& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return sysFail("open", path, errno);
    // A crash or a full disk can leave the file ending inside a line; what is
    // appended now must not be glued onto that line, or it is lost with it.
    std::string withBreak;
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
        withBreak.reserve(data.size() + 1);
        withBreak += '\n';
        withBreak += data;
        data = withBreak;
    }
    // One write call, so a concurrent appender never interleaves inside a line.
    ssize_t n = ::write(fd, data.data(), data.size());
    int err = errno;
    ::close(fd);
    if (n < 0) return sysFail("write", path, err);
    if (static_cast<size_t>(n) != data.size())
        return Fail("write {}: short write ({} of {} bytes)", path, n, data.size());
    return Ok();
}

}  // namespace sonarik
