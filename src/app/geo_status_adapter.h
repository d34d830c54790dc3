// The geo database as the web pages see it: whether it is loaded.
#pragma once

#include "geo/db.h"
#include "web/server.h"

namespace sonarik {

class GeoStatusAdapter : public web::GeoStatus {
public:
    explicit GeoStatusAdapter(const geo::DB& db) : db_(db) {}
    bool Loaded() const override { return db_.Loaded(); }

private:
    const geo::DB& db_;
};

}  // namespace sonarik
