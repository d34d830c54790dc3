// The pieces of the run-at-login back-ends that do not touch the system, so
// that both back-ends share them and the tests check them anywhere: the
// argument lists of reg and schtasks, the Windows command-line quoting, and
// the XDG autostart entry.
#pragma once

#include <string>
#include <vector>

namespace sonarik {

inline constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kEntryName = "Sonarik";

std::vector<std::string> RegQueryArgs();
// The Run value's data: the executable's path in double quotes, then args
// as a Windows command line.
std::string RunValue(const std::string& exePath, const std::vector<std::string>& args);
std::vector<std::string> RegAddArgs(const std::string& exePath, const std::vector<std::string>& args);
std::vector<std::string> RegDeleteArgs();
std::vector<std::string> SchtasksQueryArgs();
std::vector<std::string> SchtasksDeleteArgs();

// Joins arguments into one Windows command line: an argument with blanks or
// double quotes (or an empty one) is quoted, inner quotes and the backslashes
// before them escaped.
std::string WindowsCommandLine(const std::vector<std::string>& args);

// The desktop entry that starts the executable with args at login.
std::string AutostartEntry(const std::string& exePath, const std::vector<std::string>& args);

}  // namespace sonarik
