// Argument lists, quoting and the desktop entry text.
#include "platform/run_at_login_args.h"

namespace sonarik {

std::vector<std::string> RegQueryArgs() { return {"reg", "query", kRunKey, "/v", kEntryName}; }

std::vector<std::string> RegAddArgs(const std::string& exePath) {
    return {"reg", "add", kRunKey, "/v", kEntryName, "/t", "REG_SZ", "/d", "\"" + exePath + "\"", "/f"};
}

std::vector<std::string> RegDeleteArgs() { return {"reg", "delete", kRunKey, "/v", kEntryName, "/f"}; }
std::vector<std::string> SchtasksQueryArgs() { return {"schtasks", "/Query", "/TN", kEntryName}; }
std::vector<std::string> SchtasksDeleteArgs() { return {"schtasks", "/Delete", "/TN", kEntryName, "/F"}; }

std::string WindowsCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        if (!out.empty()) out += ' ';
        if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
            out += a;
            continue;
        }
        out += '"';
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
            slashes = 0;
            out += c;
        }
        out.append(slashes * 2, '\\');  // before the closing quote
        out += '"';
    }
    return out;
}

std::string AutostartEntry(const std::string& exePath) {
    // Exec quoting: inside double quotes, " ` $ and \ take a backslash; then the
    // value's own escaping doubles every backslash, and % is written %%.
    std::string quoted = "\"";
    for (char c : exePath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        if (c == '%') quoted += '%';
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    quoted += '"';
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Sonarik\n"
           "Comment=Listener statistics for the radio station\n"
           "Exec=" + quoted + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace sonarik
