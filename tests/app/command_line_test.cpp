/*
 * Checks how command line arguments become options and how options become arguments again. Each
 * test walks a table of argument lists, given without the program name, through ParseCommandLine.
 * Exit code -1 marks a line the program can start with, 0 a request for help and 2 a wrong line,
 * the last two with a message. The final test feeds the output of StartAtLoginArguments back into
 * the parser, so the two must agree on the option forms.
 */
#include "app/command_line.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

TEST(CommandLine, OptionsInTheirForms) {
    struct Case {
        std::vector<std::string> args;
        Options want;
    };
    // Wanted options are listed as addr, data, resetPassword. Parsing ends at the first argument
    // that is no option, or at "--": after "leftover", "-data" is not read and data stays empty. A
    // boolean takes its value only after "=", so "leftover" is not taken as one.
    const Case cases[] = {
        {{}, {}},
        {{"-data", "/tmp/x"}, {"", "/tmp/x", false}},
        {{"-data=/tmp/x", "-addr", ":9000"}, {":9000", "/tmp/x", false}},
        {{"--addr=127.0.0.1:1", "-reset-password"}, {"127.0.0.1:1", "", true}},
        {{"-reset-password=false"}, {"", "", false}},
        {{"-reset-password=true", "leftover", "-data", "ignored"}, {"", "", true}},
        {{"--", "-data", "x"}, {}},
    };
    for (const auto& c : cases) {
        auto p = ParseCommandLine(c.args);
        EXPECT_EQ(p.exitCode, -1) << p.message;
        EXPECT_EQ(p.options.addr, c.want.addr);
        EXPECT_EQ(p.options.data, c.want.data);
        EXPECT_EQ(p.options.resetPassword, c.want.resetPassword);
    }
}

TEST(CommandLine, HelpAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string firstLine;
    };
    const Case cases[] = {
        {{"-h"}, 0, "Usage of sonarik:"},
        {{"-help"}, 0, "Usage of sonarik:"},
        {{"-verbose"}, 2, "flag provided but not defined: -verbose"},
        {{"-data"}, 2, "flag needs an argument: -data"},
        {{"-reset-password=maybe"}, 2, "invalid boolean value \"maybe\" for -reset-password: parse error"},
    };
    for (const auto& c : cases) {
        auto p = ParseCommandLine(c.args);
        EXPECT_EQ(p.exitCode, c.exitCode) << c.args[0];
        // Without a line break find gives npos, and substr then returns the whole message.
        EXPECT_EQ(p.message.substr(0, p.message.find('\n')), c.firstLine);
        // The option list follows errors as well as help.
        EXPECT_NE(p.message.find("clear the dashboard login and exit"), std::string::npos);
    }
}

// What start at login passes on reads back as the same data directory, made
// absolute, and the same -addr; -reset-password is never carried over.
TEST(CommandLine, StartAtLoginCarriesDataAndAddr) {
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::vector<std::string> started;  // the command line of the running program
        std::string dataDir;               // the data directory it settled on
        std::vector<std::string> want;
    };
    // The directory is written out even if the first start named none. "rel/./dir" comes back
    // joined to the working directory with the dot step removed. Spaces and quotes stay unescaped,
    // since each argument is a string of its own.
    const Case cases[] = {
        {{}, "/opt/sonarik/data", {"-data", "/opt/sonarik/data"}},
        {{"-data", "rel/./dir"}, "rel/./dir", {"-data", cwd + "/rel/dir"}},
        {{"-data", "/srv/my \"radio\" data", "-addr", ":9000", "-reset-password"}, "/srv/my \"radio\" data",
         {"-data", "/srv/my \"radio\" data", "-addr", ":9000"}},
    };
    for (const auto& c : cases) {
        const auto started = ParseCommandLine(c.started);
        const auto args = StartAtLoginArguments(started.options, c.dataDir);
        EXPECT_EQ(args, c.want);
        const auto again = ParseCommandLine(args);
        EXPECT_EQ(again.exitCode, -1) << again.message;
        EXPECT_EQ(again.options.addr, started.options.addr);
        EXPECT_FALSE(again.options.resetPassword);
    }
}

}  // namespace
}  // namespace sonarik
