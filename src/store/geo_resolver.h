// GeoResolver: the one thing the ingest needs of the geo database. Declared
// here so the store never depends on the geo module; the program entry passes
// an adapter over the real database.
#pragma once

#include <string>
#include <string_view>

namespace sonarik {

struct GeoLocation {
    std::string Country;
    std::string CountryName;
    std::string Region;
    std::string City;
};

class GeoResolver {
public:
    virtual ~GeoResolver() = default;
    // Four empty texts when the address is unknown or not IPv4.
    virtual GeoLocation Lookup(std::string_view ip) const = 0;
};

}  // namespace sonarik
