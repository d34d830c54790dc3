// Listing the history files of a data directory (see history_files.h).
#include "store/history_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "store/store.h"

namespace sonarik {

namespace fs = std::filesystem;

// Names are gathered and sorted per folder, so samples entries stay ahead of sessions entries.
std::vector<std::string> HistoryFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const char* kind : {kSamplesDir, kSessionsDir}) {
        std::vector<std::string> names;
        std::error_code ec;
        fs::directory_iterator it(JoinPath(dir, kind), ec);
        // A folder that fails to open sets ec and skips the loop; a failed increment ends it,
        // keeping the names read so far.
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;  // status follows links, as opening the file would
            const fs::file_status st = it->status(sec);
            // A link whose target is gone is left out, and a link to a folder counts as a folder.
            if (!sec && fs::exists(st) && !fs::is_directory(st)) names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        // The separator stays '/' because swapIn compares these names with archive entry names.
        for (const auto& name : names) out.push_back(std::string(kind) + "/" + name);
    }
    if (FileExists(JoinPath(dir, "active-sessions.json"))) out.push_back("active-sessions.json");
    return out;
}

}  // namespace sonarik
