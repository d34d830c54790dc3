// The geo database and its manager as the web pages see them: what is loaded,
// from which file, whether the program keeps it itself, when it was last
// downloaded, and the download on demand.
#pragma once

#include <stop_token>

#include "geo/db.h"
#include "geo/manager.h"
#include "web/server.h"

namespace sonarik {

class GeoStatusAdapter : public web::GeoStatus {
public:
    // A download started from a page ends when stop fires.
    GeoStatusAdapter(const geo::DB& db, geo::Manager& manager, std::stop_token stop)
        : db_(db), manager_(manager), stop_(std::move(stop)) {}
    bool Loaded() const override { return db_.Loaded(); }
    std::string Source() const override { return db_.Source(); }
    bool HasCity() const override { return db_.HasCity(); }
    bool Managed() const override { return manager_.Managed(); }
    Instant UpdatedAt() const override { return manager_.MetaInfo().UpdatedAt; }
    Status UpdateNow(std::string_view urlTemplate) override {
        return manager_.UpdateNow(Context{stop_, std::nullopt}, urlTemplate);
    }
    Failure LastFailure() const override {
        auto f = manager_.LastFailure();
        return f ? Failure{f->At, f->Reason} : Failure{};
    }
    Instant NextRound() const override { return manager_.NextRound(); }
    int64_t Ranges() const override { return static_cast<int64_t>(db_.Size()); }
    Instant DataTime() const override { return manager_.DataTime(); }

private:
    const geo::DB& db_;
    geo::Manager& manager_;
    std::stop_token stop_;
};

}  // namespace sonarik
