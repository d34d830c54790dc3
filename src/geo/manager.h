// Manager: decides which CSV file the geo database is loaded from and keeps
// the downloaded one, geo-auto.csv in the data directory, fresh. A CSV the user
// puts into the data directory always wins and is never replaced. Each
// download is recorded in geo.meta.json beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "geo/db.h"
#include "base/geo_address.h"

namespace sonarik::geo {

// The record of the last download; also the content of geo.meta.json.
struct Meta {
    Instant UpdatedAt;     // when the download was put in place (local zone)
    std::string URL;       // the address fetched, placeholders replaced
    std::string Template;  // the address template the download was made for
    std::string Source;    // the file the database was loaded from
    bool operator==(const Meta& o) const {
        return UpdatedAt.Identical(o.UpdatedAt) && URL == o.URL && Template == o.Template && Source == o.Source;
    }
};

// Limits of one download; tests lower them.
struct DownloadLimits {
    int64_t timeout_ms = 120'000;                 // whole request, per candidate address
    size_t max_body = size_t{512} << 20;          // bytes of response body
    size_t max_inflated = size_t{1} << 30;        // bytes after gzip decompression
};

inline constexpr char kAutoFileName[] = "geo-auto.csv";
inline constexpr char kMetaFileName[] = "geo.meta.json";
inline constexpr char kUserAgent[] = "Sonarik/1.0 geo-updater";

class Manager {
public:
    // db must outlive the manager. dir is the data directory.
    Manager(DB& db, std::string dir, DownloadLimits limits = {});

    // At start-up: reads geo.meta.json and loads the user's CSV or else
    // geo-auto.csv. Failures leave the database empty and are not reported.
    void LoadExisting();

    // False when the database comes from the user's own CSV.
    bool Managed() const;
    // A copy of the record of the last download.
    Meta MetaInfo() const;
    // When the data in use was made: the last download of geo-auto.csv (its
    // file's time when no download is recorded), the last change of the
    // user's CSV; the zero instant when nothing is loaded.
    Instant DataTime() const;
    // True when a download is due: never for a user's CSV; always when
    // geo-auto.csv is missing or the template changed; otherwise after `days`
    // days (30 when days <= 0) since the last download.
    bool Due(int64_t days, std::string_view url_template) const;
    // Downloads (current month, then the previous one), checks that the file
    // loads, puts it in place as geo-auto.csv and loads it. On failure nothing
    // changes: the database, geo-auto.csv and the record stay as they were.
    // Two calls at once run one after the other. A stop ends the download
    // at once, with the same outcome as any failure.
    Status UpdateNow(const Context& ctx, std::string_view url_template);

    // The last UpdateNow that failed and why; cleared by one that succeeds.
    // Kept in memory only: the log has every failure.
    struct Failure {
        Instant At;
        std::string Reason;
    };
    std::optional<Failure> LastFailure() const;
    // When the update loop looks next whether a download is due (set by the
    // loop before it sleeps); the zero instant until then.
    void SetNextRound(Instant at);
    Instant NextRound() const;

private:
    Status downloadAndInstall(const Context& ctx, std::string_view url_template);
    void readMetaLocked();
    void writeMetaLocked();

    DB& db_;
    const std::string dir_;
    const DownloadLimits limits_;

    mutable std::mutex mu_;  // over managed_, meta_, failure_ and next_round_
    bool managed_ = false;
    Meta meta_;
    std::optional<Failure> failure_;
    Instant next_round_;

    std::mutex update_mu_;  // held for a whole UpdateNow
};

}  // namespace sonarik::geo
