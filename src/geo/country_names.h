// The built-in table of English country names: the 249 ISO 3166-1 alpha-2
// codes and XK, with short everyday names. A constant, complete before any
// code runs, so it is read without a lock.
#pragma once

#include <span>
#include <string_view>

namespace sonarik::geo {

struct CountryName {
    std::string_view code;  // two upper-case letters
    std::string_view name;
};

// All pairs, sorted by code.
std::span<const CountryName> countryNameTable();

// The name for an upper-case two-letter code; empty when the table lacks it.
std::string_view countryName(std::string_view upper_code);

}  // namespace sonarik::geo
