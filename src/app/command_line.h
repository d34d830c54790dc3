// The command line: -addr, -data and -reset-password in the usual single-dash
// syntax (a value as the next argument or after "="; "--name" works too).
// Parsing stops at the first argument that is not an option, or after "--".
#pragma once

#include <string>
#include <vector>

namespace sonarik {

struct Options {
    std::string addr;
    std::string data;
    bool resetPassword = false;
};

struct ParsedCommandLine {
    Options options;
    int exitCode = -1;    // -1: go on; 0 after -h/-help; 2 on a bad option
    std::string message;  // what to print to standard error when exitCode >= 0
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The options a start at login carries over, so that the program started then
// records into the same data directory (dataDir, made absolute: the login does
// not start in today's working directory) and listens where it does now (-addr
// only when given; otherwise the settings decide, as they do today).
std::vector<std::string> StartAtLoginArguments(const Options& o, const std::string& dataDir);

// The usage text printed for -h and after an error.
std::string Usage();

}  // namespace sonarik
