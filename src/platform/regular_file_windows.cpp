// Windows: the path is opened with CreateFileW and GetFileType on the handle
// decides what it is, so a pipe or a console is refused before any read. A
// folder cannot be opened as a file at all; its attributes name it first.
#include <windows.h>

#include <filesystem>
#include <utility>

#include "platform/regular_file.h"
#include "platform/utf8_path.h"

namespace sonarik {

namespace {

// Implements reading at arbitrary offsets and sequential writing on Win32 handles. Each object
// owns one handle, stored as an integer in which -1, the value of INVALID_HANDLE_VALUE, means
// none. Opening settles what the path is before an object exists, so reads deal only with disk
// files. Errors take their code from the thread's last error, so a message has to be built before
// any cleanup call that could change it.
std::unexpected<Error> sysFail(std::string_view op, const std::string& path) {
    return Fail("{} {}: error {}", op, path, static_cast<unsigned long>(GetLastError()));
}

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t fromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

}  // namespace

Result<InputFile> InputFile::Open(const std::string& path) {
    const std::filesystem::path wide = Utf8Path(path);
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Fail("{} is a folder, not a file", path);
    // Sharing read, write and delete lets others write, rename or delete the file while it is open
    // here.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return sysFail("open", path);
    const DWORD type = GetFileType(h);
    LARGE_INTEGER size{};
    if (type != FILE_TYPE_DISK) {
        CloseHandle(h);
        return Fail("{} is {}, not a file", path, type == FILE_TYPE_PIPE ? "a named pipe" : "a device");
    }
    if (!GetFileSizeEx(h, &size)) {
        // Built before CloseHandle, which could replace the last error.
        auto failed = sysFail("stat", path);
        CloseHandle(h);
        return failed;
    }
    return InputFile(fromHandle(h), size.QuadPart);
}


InputFile::~InputFile() {
    if (handle_ != -1) CloseHandle(handleOf(handle_));
}

Result<size_t> InputFile::ReadAt(int64_t offset, std::span<char> out) const {
    OVERLAPPED at{};
    // The 64-bit offset travels as two 32-bit halves: 0x100000010 becomes Offset 0x10 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    // ReadFile counts in a DWORD, so one call asks for at most 1 GiB; a larger buffer gets a short
    // read.
    const DWORD want = out.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(out.size());
    if (ReadFile(handleOf(handle_), out.data(), want, &got, &at)) return static_cast<size_t>(got);
    // With an OVERLAPPED offset, reading at or past the end fails with this code rather than
    // succeeding with zero bytes.
    if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return Fail("read: error {}", static_cast<unsigned long>(GetLastError()));
}

Result<OutputFile> OutputFile::Create(const std::string& path) {
    // CREATE_NEW fails if the path exists, and share mode 0 keeps others from opening the file
    // until it is closed.
    HANDLE h = CreateFileW(Utf8Path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return sysFail("create", path);
    return OutputFile(fromHandle(h), path);
}


OutputFile::~OutputFile() {
    if (handle_ != -1) CloseHandle(handleOf(handle_));
}

Status OutputFile::Write(std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
        DWORD wrote = 0;
        if (!WriteFile(handleOf(handle_), data.data(), chunk, &wrote, nullptr)) return sysFail("write", path_);
        // Advances by what was really written, so 2.5 GiB goes out as 1, 1 and 0.5 GiB if each
        // call writes its whole chunk.
        data.remove_prefix(wrote);
    }
    return Ok();
}

Status OutputFile::Finish(bool sync) {
    // The handle is given up first, so the destructor cannot close it a second time, whichever way
    // this returns.
    HANDLE h = handleOf(std::exchange(handle_, -1));
    if (sync && !FlushFileBuffers(h)) {
        auto failed = sysFail("sync", path_);
        CloseHandle(h);
        return failed;
    }
    if (!CloseHandle(h)) return sysFail("close", path_);
    return Ok();
}

}  // namespace sonarik
