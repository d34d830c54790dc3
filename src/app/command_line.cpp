// The option parser, its usage text and the arguments a start-at-login entry
// is given. Parsing never exits: -help and every mistake come back as an exit
// code with the text to print, so main alone decides when the process ends.
#include "app/command_line.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace sonarik {

std::string Usage() {
    return "Usage of sonarik:\n"
           "  -addr string\n"
           "    \toverride listen address (default comes from Config: port + LAN setting)\n"
           "  -data string\n"
           "    \tdata directory (default: ./data next to the executable)\n"
           "  -reset-password\n"
           "    \tclear the dashboard login and exit\n";
}

namespace {

// Starts from a fresh result, so options read before the mistake are dropped.
ParsedCommandLine failure(std::string error) {
    ParsedCommandLine p;
    p.exitCode = 2;
    p.message = error + "\n" + Usage();
    return p;
}

// Matches these exact spellings only. The comma expression sets out and then returns true for
// "recognised"; on no match out keeps its value.
bool parseBool(const std::string& v, bool& out) {
    for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
        if (v == t) return out = true, true;
    for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
        if (v == f) return out = false, true;
    return false;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine p;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The size test comes first because arg[1] is read below; it also makes an empty argument
        // or a lone "-" end the options.
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") break;
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        if (name.empty() || name[0] == '-' || name[0] == '=') return failure(fmt::format("bad flag syntax: {}", arg));
        std::string value;
        bool hasValue = false;
        // Splits at the first "=", so -data=a=b gives the value a=b. The value must be taken
        // before name is cut short.
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Returns at once, so mistakes in later arguments go unreported.
        if (name == "h" || name == "help") {
            p.exitCode = 0;
            p.message = Usage();
            return p;
        }
        if (name == "reset-password") {
            // A bare flag never takes the next argument: in "-reset-password false" the flag is
            // set and parsing then stops at "false".
            if (!hasValue) {
                p.options.resetPassword = true;
            } else if (!parseBool(value, p.options.resetPassword)) {
                return failure(fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name));
            }
            continue;
        }
        if (name != "addr" && name != "data") return failure(fmt::format("flag provided but not defined: -{}", name));
        if (!hasValue) {
            if (i + 1 >= args.size()) return failure(fmt::format("flag needs an argument: -{}", name));
            // The next argument is taken whatever it looks like, even with a leading dash;
            // advancing i keeps it from being parsed as an option.
            value = args[++i];
        }
        (name == "addr" ? p.options.addr : p.options.data) = value;
    }
    return p;
}

// The password reset is left out, so it isn't repeated at each login.
std::vector<std::string> StartAtLoginArguments(const Options& o, const std::string& dataDir) {
    std::error_code ec;
    // With ec, a failure is reported there and dataDir is passed on unchanged. The normalising is
    // purely textual: /srv/./data becomes /srv/data, whether or not it exists.
    const std::filesystem::path absolute = std::filesystem::absolute(dataDir, ec).lexically_normal();
    std::vector<std::string> args{"-data", ec ? dataDir : absolute.string()};
    if (!o.addr.empty()) args.insert(args.end(), {"-addr", o.addr});
    return args;
}

}  // namespace sonarik
