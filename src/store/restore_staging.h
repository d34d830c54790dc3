// The staging folder of a restore, inside the data directory so that the swap
// is a rename within one file system: what the archive brings lies under
// new/, its union with the current history under merged/, what the swap moves
// aside under old/. Removed with everything in it when it goes out of scope;
// after a crash, at the next restore or start.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/files.h"
#include "store/day_files.h"

namespace sonarik {

// In the data directory; the leading dot keeps it out of listings by people.
inline constexpr const char* kStagingName = ".restore-staging";

class RestoreStaging {
public:
    static Result<RestoreStaging> Create(const std::string& dataDir) {
        RestoreStaging s(JoinPath(dataDir, kStagingName));
        for (const char* side : {"new", "merged", "old"}) {
            for (const char* kind : {kSamplesDir, kSessionsDir}) {
                std::error_code ec;
                std::filesystem::create_directories(JoinPath(JoinPath(s.root_, side), kind), ec);
                if (ec) return Fail("staging folder {}: {}", s.root_, ec.message());
            }
        }
        return s;
    }
    RestoreStaging(RestoreStaging&& other) noexcept : root_(std::exchange(other.root_, "")) {}
    RestoreStaging& operator=(RestoreStaging&&) = delete;
    ~RestoreStaging() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

    std::string Incoming(const std::string& rel) const { return JoinPath(IncomingRoot(), rel); }
    std::string Merged(const std::string& rel) const { return JoinPath(JoinPath(root_, "merged"), rel); }
    std::string Outgoing(const std::string& rel) const { return JoinPath(JoinPath(root_, "old"), rel); }
    // The archive's files as a data directory of their own.
    std::string IncomingRoot() const { return JoinPath(root_, "new"); }

private:
    explicit RestoreStaging(std::string root) : root_(std::move(root)) {}
    std::string root_;
};

// The bytes the disk of dir has room for beyond the reserve (margin) that the
// recording keeps; nothing when the disk cannot be asked.
inline std::optional<int64_t> RoomOnDisk(const std::string& dir, int64_t margin) {
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(dir, ec);
    if (ec) return std::nullopt;
    const auto available = static_cast<int64_t>(std::min<uintmax_t>(space.available, INT64_MAX));
    return std::max<int64_t>(available - margin, 0);
}

}  // namespace sonarik
