// Naming and making the kept copies of unreadable files (see bad_copies.h).
#include "store/bad_copies.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "platform/regular_file.h"
#include "platform/utf8_path.h"

namespace sonarik {

std::string BadCopyPath(const std::string& path, const Instant& now) {
    const CivilTime c = now.InLocal().Civil();
    const std::string base = fmt::format("{}.bad-{:04}{:02}{:02}-{:02}{:02}{:02}", path, c.year, c.month, c.day,
                                         c.hour, c.minute, c.second);
    std::string name = base;
    // The suffix goes on base, not on the last name tried, so numbers never pile up: with base and
    // base-2 both present, the result is base-3.
    for (int n = 2; FileExists(name); ++n) name = fmt::format("{}-{}", base, n);
    return name;
}

Result<std::string> KeepBadCopy(const std::string& path, std::string_view text, const Instant& now) {
    const std::string copy = BadCopyPath(path, now);
    OutputFile out = TRY(OutputFile::Create(copy));
    TRY(out.Write(text));
    // Each TRY returns its error at once, so the caller gets a path only after create, write and
    // finish have all succeeded.
    TRY(out.Finish());
    return copy;
}

Result<std::string> MoveBadFileAside(const std::string& path, const Instant& now) {
    const std::string copy = BadCopyPath(path, now);
    std::error_code ec;
    // The new name only appends to path, so the file stays in its folder and its bytes are never
    // read; ec turns a failure into a returned error instead of an exception.
    std::filesystem::rename(Utf8Path(path), Utf8Path(copy), ec);
    if (ec) return Fail("move {} to {}: {}", path, copy, ec.message());
    return copy;
}

std::string KeptCopyNote(const Result<std::string>& copy) {
    if (!copy) return "no copy kept: " + copy.error().message();
    // Either separator counts, so "data/a.json.bad-X" gives "kept as a.json.bad-X"; a path without
    // one is shown whole.
    const size_t slash = copy->find_last_of("/\\");
    return "kept as " + (slash == std::string::npos ? *copy : copy->substr(slash + 1));
}

}  // namespace sonarik
