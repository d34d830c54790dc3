// DiscoverDBs: the database files behind the path typed on the import page.
// A folder is searched one level deep, so that a folder holding the old
// installation (with its database beside it or in a subfolder) is found
// without walking a whole disk.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "importer/manager.h"
#include "platform/regular_file.h"

namespace sonarik::importer {

namespace {

namespace fs = std::filesystem;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The extension from the last dot of the last path element is ".db", in any letter case.
bool hasDBExtension(const fs::path& p) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 3) return false;
    return (name[dot + 1] | 0x20) == 'd' && (name[dot + 2] | 0x20) == 'b';
}

// Collects dir's regular *.db files, links to files included; a folder (not a link to
// one) is descended into while depth allows. Unreadable entries are passed over.
void collect(const fs::path& dir, int depth, std::vector<std::string>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code tec;
        if (e.is_directory(tec)) {
            // A link to a folder is neither a file nor walked: it could lead anywhere.
            if (depth > 0 && !e.is_symlink(tec)) collect(e.path(), depth - 1, out);
            continue;
        }
        // A named pipe or a device would block or feed the reader endlessly.
        if (hasDBExtension(e.path()) && e.is_regular_file(tec)) out.push_back(e.path().lexically_normal().string());
    }
}

}  // namespace

Result<std::vector<std::string>> DiscoverDBs(std::string_view typed) {
    const std::string path(trim(typed));
    if (path.empty()) return Fail("no path given");

    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return Fail("stat {}: {}", path, ec.message());
    if (!fs::is_directory(st)) {
        TRY(InputFile::Open(path));  // refuses a named pipe or a device without waiting on it
        return std::vector<std::string>{path};
    }

    std::vector<std::string> found;
    collect(path, 1, found);
    std::sort(found.begin(), found.end());
    if (found.empty()) return Fail("no .db files found under {}", path);
    return found;
}

}  // namespace sonarik::importer
