// The geo database seen through the store's GeoResolver: the one place where
// the two modules meet, so that the store never depends on the geo module.
#pragma once

#include "geo/db.h"
#include "store/geo_resolver.h"

namespace sonarik {

class GeoResolverAdapter : public GeoResolver {
public:
    explicit GeoResolverAdapter(const geo::DB& db) : db_(db) {}
    GeoLocation Lookup(std::string_view ip) const override {
        geo::Location l = db_.Lookup(ip);
        return {std::move(l.Country), std::move(l.CountryName), std::move(l.Region), std::move(l.City)};
    }

private:
    const geo::DB& db_;
};

}  // namespace sonarik
