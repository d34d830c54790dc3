// A path as the program holds it (UTF-8 text) made a std::filesystem::path
// that keeps every character: on Windows the W functions take its wide form,
// which a plain std::string would produce through the ANSI code page instead.
#pragma once

#include <filesystem>
#include <string>

namespace sonarik {

inline std::filesystem::path Utf8Path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace sonarik
