// Small text helpers shared by the readers of outside formats.
#pragma once

#include <string_view>

namespace sonarik {

// ASCII letters compared without regard to case, every other byte exactly:
// the keys and element names the program reads are ASCII.
bool EqualFold(std::string_view a, std::string_view b);

// s cut to at most max bytes without splitting a UTF-8 sequence: a cut that
// would fall inside one moves back to where that sequence starts.
std::string_view CutUTF8(std::string_view s, size_t max);

}  // namespace sonarik
