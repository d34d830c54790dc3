// Small text helpers shared by the readers of outside formats.
#pragma once

#include <string_view>

namespace sonarik {

// ASCII letters compared without regard to case, every other byte exactly:
// the keys and element names the program reads are ASCII.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace sonarik
