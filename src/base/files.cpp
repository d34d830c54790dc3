// The file helpers over std::filesystem and the platform layer's files (the
// appending file, the one atomic replacement); errors read "op path: reason".
#include "base/files.h"

#include <filesystem>
#include <system_error>

#include "platform/appending_file.h"
#include "platform/file_replacement.h"
#include "platform/regular_file.h"
#include "platform/utf8_path.h"

namespace sonarik {

namespace fs = std::filesystem;

std::string JoinPath(std::string_view a, std::string_view b) {
    std::string out(a);
    if (!out.empty() && out.back() != '/') out += '/';
    out += b;
    return out;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(Utf8Path(path), ec);
}

Status MakeDirs(const std::string& dir) {
    if (dir.empty()) return Ok();
    std::error_code ec;
    fs::create_directories(Utf8Path(dir), ec);
    if (ec) return Fail("mkdir {}: {}", dir, ec.message());
    if (!fs::is_directory(Utf8Path(dir), ec)) return Fail("mkdir {}: not a folder", dir);
    return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
    const InputFile in = TRY(InputFile::Open(path));
    std::string out;
    out.reserve(static_cast<size_t>(in.Size()));
    char buf[65536];
    for (;;) {
        auto n = in.ReadAt(static_cast<int64_t>(out.size()), buf);
        if (!n) return Wrapped(path, n.error());
        if (*n == 0) return out;
        out.append(buf, *n);
    }
}

Status WriteFileAtomic(const std::string& path, std::string_view content, bool sync) {
    FileReplacement file = TRY(FileReplacement::Begin(path));
    TRY(file.Write(content));
    TRY(file.Close(sync));
    return file.Commit();
}

Status AppendFile(const std::string& path, std::string_view data) {
    AppendingFile file = TRY(AppendingFile::Open(path));
    // A crash or a full disk can leave the file ending inside a line; what is
    // appended now must not be glued onto that line, or it is lost with it.
    std::string withBreak;
    if (auto last = file.LastByte(); last && *last != '\n') {
        withBreak.reserve(data.size() + 1);
        withBreak += '\n';
        withBreak += data;
        data = withBreak;
    }
    // One write call, so a concurrent appender never interleaves inside a line.
    return file.Append(data);
}

}  // namespace sonarik
