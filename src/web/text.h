// Small text helpers of the pages: white space as Unicode counts it (for
// trimming user agents and deciding CSV quoting) and ASCII lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace sonarik::web {

// Length in bytes of the white-space character at the start of s, or 0.
size_t SpaceAt(std::string_view s);
// Length of the white-space character that ends s, or 0.
size_t SpaceBefore(std::string_view s);
// s without white space on either side.
std::string_view TrimSpace(std::string_view s);
std::string LowerASCII(std::string_view s);

}  // namespace sonarik::web
