// Windows: a handle opened with FILE_APPEND_DATA but without FILE_WRITE_DATA
// writes only at the end of the file, which the system moves and writes as
// one step, as O_APPEND does.
#include <windows.h>

#include "platform/appending_file.h"
#include "platform/utf8_path.h"

namespace sonarik {

namespace {

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<AppendingFile> AppendingFile::Open(const std::string& path) {
    // FILE_READ_DATA is there for LastByte. The share flags let others read, write, rename or
    // delete the file while it is open, and OPEN_ALWAYS keeps the content of an existing one.
    HANDLE h = CreateFileW(Utf8Path(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail("open {}: error {}", path, static_cast<unsigned long>(GetLastError()));
    return AppendingFile(reinterpret_cast<std::intptr_t>(h), path);
}

AppendingFile::~AppendingFile() {
    // INVALID_HANDLE_VALUE is also -1, so the moved-from mark cannot collide with an open handle.
    if (handle_ != -1) CloseHandle(handleOf(handle_));
}

std::optional<char> AppendingFile::LastByte() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(handle_), &size) || size.QuadPart == 0) return std::nullopt;
    const auto at = static_cast<uint64_t>(size.QuadPart - 1);
    // The offset travels in two 32-bit halves: for a file of 4294967297 bytes, the last byte is at
    // 4294967296, giving Offset 0 and OffsetHigh 1.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xffffffffu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    char last = 0;
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), &last, 1, &got, &where) || got != 1) return std::nullopt;
    return last;
}

Status AppendingFile::Append(std::string_view data) {
    // WriteFile takes a 32-bit count; without this check, 4294967296 bytes would be cast to 0.
    if (data.size() > 0xffffffffu) return Fail("write {}: {} bytes at once are too many", path_, data.size());
    DWORD wrote = 0;
    if (!WriteFile(handleOf(handle_), data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr))
        return Fail("write {}: error {}", path_, static_cast<unsigned long>(GetLastError()));
    // The bytes that did get written stay in the file; nothing is rolled back.
    if (wrote != data.size()) return Fail("write {}: short write ({} of {} bytes)", path_, wrote, data.size());
    return Ok();
}

}  // namespace sonarik
