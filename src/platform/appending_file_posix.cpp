// POSIX: O_APPEND makes the kernel move to the end and write as one step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/appending_file.h"

namespace sonarik {

Result<AppendingFile> AppendingFile::Open(const std::string& path) {
    // Opened for reading too, because LastByte reads through the same descriptor; O_CLOEXEC keeps
    // it out of programs started later.
    const int f = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (f < 0) return Fail("open {}: {}", path, std::strerror(errno));
    return AppendingFile(f, path);
}

AppendingFile::~AppendingFile() {
    // A moved-from object holds -1 and closes nothing.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<char> AppendingFile::LastByte() const {
    const int f = static_cast<int>(handle_);
    struct stat st {};
    char last = 0;
    // The empty file is ruled out before the subtraction: 5 bytes read at offset 4, but 0 would
    // give -1.
    if (::fstat(f, &st) != 0 || st.st_size == 0 || ::pread(f, &last, 1, st.st_size - 1) != 1) return std::nullopt;
    return last;
}

Status AppendingFile::Append(std::string_view data) {
    ssize_t n;
    // An interrupted write that returns -1 has written nothing, so repeating it cannot duplicate
    // data.
    do {
        n = ::write(static_cast<int>(handle_), data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail("write {}: {}", path_, std::strerror(errno));
    if (static_cast<size_t>(n) != data.size())
        return Fail("write {}: short write ({} of {} bytes)", path_, n, data.size());
    return Ok();
}

}  // namespace sonarik
