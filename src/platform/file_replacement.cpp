// The temporary file is an OutputFile (created anew, never through a link a
// crash or another user left in its place) and the rename is std::filesystem's,
// which replaces an existing file on every system (MoveFileExW on Windows).
#include "platform/file_replacement.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/utf8_path.h"

namespace sonarik {

namespace fs = std::filesystem;

Result<FileReplacement> FileReplacement::Begin(const std::string& dest) {
    std::string temp = dest + ".tmp";
    // A file there is what a crash left; a folder is in the way and stays,
    // and the creation below fails naming it.
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(Utf8Path(temp), ec))) fs::remove(Utf8Path(temp), ec);
    OutputFile out = TRY(OutputFile::Create(temp));
    return FileReplacement(dest, std::move(temp), std::move(out));
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : dest_(std::move(other.dest_)), temp_(std::exchange(other.temp_, "")), out_(std::move(other.out_)) {
    other.out_.reset();
}

FileReplacement::~FileReplacement() {
    if (temp_.empty()) return;
    out_.reset();  // Windows removes no open file
    std::error_code ec;
    fs::remove(Utf8Path(temp_), ec);
}

Status FileReplacement::Write(std::string_view data) {
    if (!out_) return Fail("write {}: already closed", temp_);
    return out_->Write(data);
}

Status FileReplacement::Close(bool sync) {
    if (!out_) return Ok();
    Status closed = out_->Finish(sync);
    out_.reset();
    return closed;
}

Status FileReplacement::Commit() {
    TRY(Close(/*sync=*/false));
    std::error_code ec;
    fs::rename(Utf8Path(temp_), Utf8Path(dest_), ec);
    if (ec) return Fail("rename {} to {}: {}", temp_, dest_, ec.message());
    temp_.clear();
    return Ok();
}

}  // namespace sonarik
