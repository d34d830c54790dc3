// The geo manager: start-up choice of the CSV, the due check and the update.
// An update checks the downloaded file by reading it into a table before it
// replaces geo-auto.csv, so a download that does not load never costs the
// previous working file; updates are serialised by their own mutex so the
// daily loop and the configuration page's button never interleave files.
#include "geo/manager.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "geo/download.h"
#include "geo/geo_files.h"
#include "geo/ip_address.h"

namespace sonarik::geo {

namespace fs = std::filesystem;

namespace {

// Writes data to path (created or truncated), readable by all, writable by its owner.
Status writeFile(const fs::path& path, std::string_view data) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (f == nullptr) {
        int err = errno;
        return Fail("create {}: {}", path.string(), std::strerror(err));
    }
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) return Fail("write {}: {}", path.string(), std::strerror(err));
    std::error_code ec;
    fs::permissions(path, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
    return Ok();
}

Instant fileTime(fs::file_time_type t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::file_clock::to_sys(t).time_since_epoch())
                  .count();
    int64_t sec = ns / 1'000'000'000, nsec = ns % 1'000'000'000;
    if (nsec < 0) {
        nsec += 1'000'000'000;
        --sec;
    }
    return Instant::FromUnix(sec, static_cast<int32_t>(nsec));
}

}  // namespace

Manager::Manager(DB& db, std::string dir, DownloadLimits limits)
    : db_(db), dir_(std::move(dir)), limits_(limits) {}

void Manager::LoadExisting() {
    std::lock_guard lock(mu_);
    readMetaLocked();
    std::string user = firstUserCSV(dir_);
    if (!user.empty()) {
        managed_ = false;
        if (db_.LoadFile(user)) meta_.Source = fs::path(user).filename().string();
        return;
    }
    managed_ = true;
    const fs::path auto_path = fs::path(dir_) / kAutoFileName;
    std::error_code ec;
    if (fs::exists(auto_path, ec)) (void)db_.LoadFile(auto_path.string());
}

bool Manager::Managed() const {
    std::lock_guard lock(mu_);
    return managed_;
}

Meta Manager::MetaInfo() const {
    std::lock_guard lock(mu_);
    return meta_;
}

bool Manager::Due(int64_t days, std::string_view url_template) const {
    std::lock_guard lock(mu_);
    if (!managed_) return false;
    const fs::path auto_path = fs::path(dir_) / kAutoFileName;
    std::error_code ec;
    const auto mtime = fs::last_write_time(auto_path, ec);
    if (ec) return true;
    if (!url_template.empty() && url_template != meta_.Template) return true;
    const Instant ref = meta_.UpdatedAt.IsZero() ? fileTime(mtime) : meta_.UpdatedAt;
    constexpr int64_t kNanosPerDay = int64_t{86'400} * 1'000'000'000;
    if (days <= 0) days = 30;
    const int64_t interval = days > INT64_MAX / kNanosPerDay ? INT64_MAX : days * kNanosPerDay;
    return NanosBetween(ref, Instant::Now()) > interval;
}

Status Manager::UpdateNow(const Context& ctx, std::string_view url_template) {
    std::lock_guard update(update_mu_);
    Status done = downloadAndInstall(ctx, url_template);
    std::lock_guard lock(mu_);
    if (done) failure_.reset();
    else failure_ = Failure{Instant::Now(), done.error().message()};
    return done;
}

std::optional<Manager::Failure> Manager::LastFailure() const {
    std::lock_guard lock(mu_);
    return failure_;
}

void Manager::SetNextRound(Instant at) {
    std::lock_guard lock(mu_);
    next_round_ = at;
}

Instant Manager::NextRound() const {
    std::lock_guard lock(mu_);
    return next_round_;
}

Status Manager::downloadAndInstall(const Context& ctx, std::string_view url_template) {
    const std::string used =
        trimSpace(url_template).empty() ? std::string(kDefaultGeoURL) : std::string(url_template);

    auto got = download(ctx, used, Instant::Now().Civil(), limits_);
    if (!got) return std::unexpected(got.error());

    const fs::path tmp = fs::path(dir_) / kAutoTempName;
    const fs::path dest = fs::path(dir_) / kAutoFileName;
    std::error_code ec;
    if (auto st = writeFile(tmp, asText(got->data)); !st) {
        fs::remove(tmp, ec);
        return st;
    }
    got->data = Bytes();  // the file holds it now; free the memory before the table is built

    auto table = DB::ReadTable(tmp.string());
    if (!table) {
        fs::remove(tmp, ec);
        return Wrapped("downloaded but failed to parse", table.error());
    }
    fs::rename(tmp, dest, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return Fail("rename {} to {}: {}", tmp.string(), dest.string(), ec.message());
    }
    db_.Install(std::move(*table), kAutoFileName);

    std::lock_guard lock(mu_);
    managed_ = true;
    meta_ = Meta{Instant::Now(), got->url, used, kAutoFileName};
    writeMetaLocked();
    return Ok();
}

void Manager::readMetaLocked() {
    std::ifstream in(fs::path(dir_) / kMetaFileName, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return;
    if (auto meta = decodeMeta(text.str())) meta_ = std::move(*meta);
}

void Manager::writeMetaLocked() { (void)writeFile(fs::path(dir_) / kMetaFileName, encodeMeta(meta_)); }

}  // namespace sonarik::geo
