// The program's log: one line per event, each beginning with the local date
// and time as "YYYY/MM/DD HH:MM:SS ". Lines go to sonarik.log once it is open,
// to standard error before that or when it cannot be opened. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sonarik {

// Appends to (creating) the file at path from now on; false when it cannot be opened.
bool OpenLogFile(const std::string& path);

// Writes one line with the time stamp in front.
void LogLine(std::string_view text);

template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
    LogLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace sonarik
