// Removing recorded history: the clean, applied retention and forgetting an
// address all end here, so that a day file never leaves without its index
// (which holds the same listeners) and every removal is logged and seen by
// the pages' caches.
#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "store/store.h"

namespace sonarik {

namespace {

// The index files of a day file named "kind/YYYY-MM-DD.ndjson"; none for any other name.
std::vector<std::string> indexesOf(const DayFiles& days, std::string_view name) {
    const size_t slash = name.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view file = name.substr(slash + 1);
    if (!DayOfFileName(file)) return {};
    return days.IndexPathsOf(name.substr(0, slash), file.substr(0, 10));
}

bool removeFile(const std::string& file) {
    std::error_code ec;
    return std::filesystem::remove(file, ec);
}

}  // namespace

void Store::removeHistoryLocked(const std::vector<std::string>& names, std::string_view why) {
    for (const std::string& name : names) {
        for (const std::string& index : indexesOf(days_, name)) removeFile(index);
        if (removeFile(path(name))) Logf("{}: deleted {}", why, name);
    }
    changedLocked();
}

}  // namespace sonarik
