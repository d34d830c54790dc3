// The geo manager: start-up choice of the CSV, the due check and the update.
// An update checks the downloaded file by reading it into a table before it
// replaces geo-auto.csv, so a download that does not load never costs the
// previous working file; updates are serialised by their own mutex so the
// daily loop and the configuration page's button never interleave files.
#include "geo/manager.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "geo/download.h"
#include "geo/geo_files.h"
#include "platform/file_replacement.h"

namespace sonarik::geo {

namespace fs = std::filesystem;

namespace {

// The file clock's epoch is not fixed by the standard, so the time is converted to the system
// clock, which counts from 1970, before it is split into seconds and nanoseconds.
Instant fileTime(fs::file_time_type t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::file_clock::to_sys(t).time_since_epoch())
                  .count();
    int64_t sec = ns / 1'000'000'000, nsec = ns % 1'000'000'000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 ns splits into 0 s
    // and -1 ns, and becomes -1 s and 999,999,999 ns.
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
    // The record is read first because a user's CSV then replaces its Source, in memory only.
    readMetaLocked();
    std::string user = firstUserCSV(dir_);
    if (!user.empty()) {
        // Set before loading, so a user's CSV that fails to load still blocks downloads and
        // geo-auto.csv is not tried instead.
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

Instant Manager::DataTime() const {
    std::lock_guard lock(mu_);
    // The recorded time counts only while a managed table is loaded; otherwise the time comes from
    // the source file itself.
    if (managed_ && !meta_.UpdatedAt.IsZero() && db_.Loaded()) return meta_.UpdatedAt;
    const std::string source = db_.Source();
    if (source.empty()) return {};
    std::error_code ec;
    const auto mtime = fs::last_write_time(fs::path(dir_) / source, ec);
    return ec ? Instant() : fileTime(mtime);
}

bool Manager::Due(int64_t days, std::string_view url_template) const {
    std::lock_guard lock(mu_);
    if (!managed_) return false;
    const fs::path auto_path = fs::path(dir_) / kAutoFileName;
    std::error_code ec;
    const auto mtime = fs::last_write_time(auto_path, ec);
    if (ec) return true;
    // An empty template is not a change. Without a record, meta_.Template is empty, so a non-empty
    // template makes a download due.
    if (!url_template.empty() && url_template != meta_.Template) return true;
    const Instant ref = meta_.UpdatedAt.IsZero() ? fileTime(mtime) : meta_.UpdatedAt;
    constexpr int64_t kNanosPerDay = int64_t{86'400} * 1'000'000'000;
    if (days <= 0) days = 30;
    // Caps the product before it can overflow: 106,751 days still fit in 64-bit nanoseconds, and
    // more become INT64_MAX.
    const int64_t interval = days > INT64_MAX / kNanosPerDay ? INT64_MAX : days * kNanosPerDay;
    return NanosBetween(ref, Instant::Now()) > interval;
}

Status Manager::UpdateNow(const Context& ctx, std::string_view url_template) {
    // Lock order is update_mu_, then mu_. mu_ is not held across the download, so the getters do
    // not wait for the network, and downloadAndInstall can lock it itself; std::mutex must not be
    // locked twice by one thread.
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
    // A blank template selects the default. The text is kept untrimmed because Due compares it
    // exactly with the recorded one.
    const std::string used =
        TrimSpace(url_template).empty() ? std::string(kDefaultGeoURL) : std::string(url_template);

    auto got = download(ctx, used, Instant::Now().Civil(), limits_);
    if (!got) return std::unexpected(got.error());

    FileReplacement file = TRY(FileReplacement::Begin((fs::path(dir_) / kAutoFileName).string()));
    TRY(file.Write(asText(got->data)));
    // The file must be complete on disk before ReadTable opens it by its temporary path.
    TRY(file.Close(/*sync=*/true));
    got->data = Bytes();  // the file holds it now; free the memory before the table is built

    auto table = DB::ReadTable(file.TempPath());
    if (!table) return Wrapped("downloaded but failed to parse", table.error());
    // Commit precedes Install, so if the replacement fails, the database keeps its previous table.
    // The table already parsed is moved in, which saves a second read.
    TRY(file.Commit());
    db_.Install(std::move(*table), kAutoFileName);

    std::lock_guard lock(mu_);
    managed_ = true;
    meta_ = Meta{Instant::Now(), got->url, used, kAutoFileName};
    // A failed write is ignored: the update still succeeds, and the record in memory is current
    // until a restart reads the file again.
    writeMetaLocked();
    return Ok();
}

// The caller holds mu_. A missing or undecodable file leaves meta_ unchanged, and with a zero
// UpdatedAt Due falls back to the file's time.
void Manager::readMetaLocked() {
    std::ifstream in(fs::path(dir_) / kMetaFileName, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return;
    if (auto meta = decodeMeta(text.str())) meta_ = std::move(*meta);
}

void Manager::writeMetaLocked() { (void)WriteFileAtomic((fs::path(dir_) / kMetaFileName).string(), encodeMeta(meta_)); }

}  // namespace sonarik::geo
