// The geo database's download addresses as plain constants, with no includes,
// so that the configuration loader can recognise and replace retired addresses
// without linking the geo module. {YYYY} and {MM} stand for year and month.
#pragma once

namespace sonarik::geo {

// DB-IP's monthly free city-level CSV, gzip-compressed.
inline constexpr char kDefaultGeoURL[] = "https://download.db-ip.com/free/dbip-city-lite-{YYYY}-{MM}.csv.gz";

// Addresses that older configurations may hold; they give country data only and
// are replaced by kDefaultGeoURL when the configuration is read.
inline constexpr char kRetiredGeoURLCountryLite[] =
    "https://download.db-ip.com/free/dbip-country-lite-{YYYY}-{MM}.csv.gz";
inline constexpr char kRetiredGeoURLWhoisCountry[] =
    "https://raw.githubusercontent.com/sapics/ip-location-db/main/geo-whois-asn-country/"
    "geo-whois-asn-country-ipv4-num.csv";
inline constexpr const char* kRetiredGeoURLs[] = {kRetiredGeoURLCountryLite, kRetiredGeoURLWhoisCountry};

}  // namespace sonarik::geo
