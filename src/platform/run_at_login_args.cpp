// Argument lists, quoting and the desktop entry text.
#include "platform/run_at_login_args.h"

namespace sonarik {

std::vector<std::string> RegQueryArgs() { return {"reg", "query", kRunKey, "/v", kEntryName}; }

std::string RunValue(const std::string& exePath, const std::vector<std::string>& args) {
    // A Windows path holds no double quote, so the plain quotes keep it whole.
    std::string value = "\"" + exePath + "\"";
    if (!args.empty()) value.append(" ").append(WindowsCommandLine(args));
    return value;
}

std::vector<std::string> RegAddArgs(const std::string& exePath, const std::vector<std::string>& args) {
    return {"reg", "add", kRunKey, "/v", kEntryName, "/t", "REG_SZ", "/d", RunValue(exePath, args), "/f"};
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

namespace {

// One argument of Exec=, always in double quotes. Inside them " ` $ and \ take
// a backslash; then the value's own escaping doubles every backslash and writes
// line breaks and tabs as \n \r \t (a raw line break would end the entry's
// line and could start a key of its own), and a % is written %%.
std::string execArgument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        switch (c) {
            case '"': case '`': case '$': out += "\\\\"; out += c; break;
            case '\\': out += "\\\\\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    return out + '"';
}

}  // namespace

std::string AutostartEntry(const std::string& exePath, const std::vector<std::string>& args) {
    std::string exec = execArgument(exePath);
    for (const std::string& a : args) exec.append(" ").append(execArgument(a));
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Sonarik\n"
           "Comment=Listener statistics for the radio station\n"
           "Exec=" + exec + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace sonarik
