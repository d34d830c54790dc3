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

// The usage text printed for -h and after an error.
std::string Usage();

}  // namespace sonarik
