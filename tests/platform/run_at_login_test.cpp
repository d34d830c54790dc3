// Start at login: the argument lists and quoting shared by both back-ends,
// the desktop entry read back by a real desktop-entry launcher, and the XDG
// back-end in a sandbox HOME with a stand-in systemctl.
#include "platform/run_at_login.h"

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/run_at_login_args.h"
#include "support/temp_dir.h"

namespace sonarik {
namespace {

using testing::TempDir;

TEST(RunAtLoginArgs, WindowsToolArguments) {
    auto add = RegAddArgs("C:\\Program Files\\Sonarik\\sonarik.exe", {});
    EXPECT_EQ(WindowsCommandLine(add),
              "reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Sonarik /t REG_SZ /d "
              "\"\\\"C:\\Program Files\\Sonarik\\sonarik.exe\\\"\" /f");
    EXPECT_EQ(WindowsCommandLine(RegQueryArgs()), "reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Sonarik");
    EXPECT_EQ(WindowsCommandLine(RegDeleteArgs()), "reg delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Sonarik /f");
    EXPECT_EQ(WindowsCommandLine(SchtasksQueryArgs()), "schtasks /Query /TN Sonarik");
    EXPECT_EQ(WindowsCommandLine(SchtasksDeleteArgs()), "schtasks /Delete /TN Sonarik /F");
}

TEST(RunAtLoginArgs, WindowsQuotingTable) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const Case cases[] = {
        {{"a", ""}, "a \"\""},
        {{"a b"}, "\"a b\""},
        {{"x\\\"y"}, "\"x\\\\\\\"y\""},
        {{"dir\\ with\\"}, "\"dir\\ with\\\\\""},
        {{"plain\\path"}, "plain\\path"},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine(c.args), c.want);
}

// The Run value as Windows splits it again: the executable in plain quotes,
// each option one argument whatever blanks, quotes and trailing backslashes it holds.
TEST(RunAtLoginArgs, RunValueTable) {
    const std::string exe = "C:\\Program Files\\Sonarik\\sonarik.exe";
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const Case cases[] = {
        {{}, "\"C:\\Program Files\\Sonarik\\sonarik.exe\""},
        {{"-data", "C:\\Sonarik\\data"}, "\"C:\\Program Files\\Sonarik\\sonarik.exe\" -data C:\\Sonarik\\data"},
        {{"-data", "D:\\My \"Radio\" Data\\", "-addr", ":8080"},
         "\"C:\\Program Files\\Sonarik\\sonarik.exe\" -data \"D:\\My \\\"Radio\\\" Data\\\\\" -addr :8080"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunValue(exe, c.args), c.want);
        EXPECT_EQ(RegAddArgs(exe, c.args)[8], c.want);
    }
}

// A HOME of its own and a fake systemctl on PATH that answers from a state file.
class RunAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldHome_ = getenv("HOME") ? getenv("HOME") : "";
        oldPath_ = getenv("PATH") ? getenv("PATH") : "";
        setenv("HOME", (dir / "home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(MakeDirs(dir / "bin"));
        ASSERT_TRUE(WriteFileAtomic(dir / "bin/systemctl",
                                    "#!/bin/sh\nstate=" + dir / "unit-enabled" +
                                        "\ncase \"$*\" in\n"
                                        "  *is-enabled*) test -f \"$state\" ;;\n"
                                        "  *disable*) rm -f \"$state\" ;;\n"
                                        "  *) exit 2 ;;\nesac\n"));
        chmod((dir / "bin/systemctl").c_str(), 0755);
        setenv("PATH", (dir / "bin:" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", oldHome_.c_str(), 1);
        setenv("PATH", oldPath_.c_str(), 1);
    }

    TempDir dir;
    std::string oldHome_, oldPath_;
};

// The entry's Exec line as a real launcher (GLib's gio launch, as desktops
// start autostart entries) splits it: the executable and every argument
// arrive unchanged, whatever they hold. HOME is the sandbox's.
TEST_F(RunAtLoginTest, AutostartEntryLaunchesWithTheSameArguments) {
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gio (libglib2.0-bin)";
    const std::string bin = dir / "my \"bin\" $dir";
    ASSERT_TRUE(MakeDirs(bin));
    const std::string exe = bin + "/show";
    const std::string out = dir / "args";
    // Writes its arguments NUL-separated, then renames, so a reader sees all or nothing.
    ASSERT_TRUE(WriteFileAtomic(exe, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out +
                                         ".tmp' && mv '" + out + ".tmp' '" + out + "'\n"));
    chmod(exe.c_str(), 0755);
    const std::vector<std::vector<std::string>> cases = {
        {"-data", "/srv/my \"radio\" data", "-addr", "127.0.0.1:8778"},
        {"-data", "/back\\slash/$HOME/`id`/100%/%f/it's; a & b | c < d > e * ? # ~ (x)"},
        {"-data", "/line\nbreak\ttab\rreturn", "-addr", ""},
    };
    int n = 0;
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1]);
        const std::string entry = dir / ("entry" + std::to_string(n++) + ".desktop");
        ASSERT_TRUE(WriteFileAtomic(entry, AutostartEntry(exe, args)));
        std::remove(out.c_str());
        ASSERT_TRUE(RunTool({"gio", "launch", entry}));
        for (int i = 0; i < 200 && !FileExists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto got = ReadFile(out);
        ASSERT_TRUE(got) << "the entry did not start its program";
        std::string want;
        for (const auto& a : args) want += a + '\0';
        EXPECT_EQ(*got, want);
    }
}

TEST_F(RunAtLoginTest, InstallWritesAutostartEntryAndUninstallRemovesIt) {
    EXPECT_FALSE(ServiceInstalled());
    ASSERT_TRUE(InstallService({}));
    auto entry = ReadFile(dir / "home/.config/autostart/sonarik.desktop");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("\nExec=\"" + ExecutablePath() + "\"\n"), std::string::npos) << *entry;
    // Again, with the options of a program started with -data and -addr: overwritten without asking.
    ASSERT_TRUE(InstallService({"-data", "/srv/my \"radio\" data", "-addr", "127.0.0.1:8778"}));
    EXPECT_TRUE(ServiceInstalled());
    entry = ReadFile(dir / "home/.config/autostart/sonarik.desktop");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("\nExec=\"" + ExecutablePath() +
                          "\" \"-data\" \"/srv/my \\\\\"radio\\\\\" data\" \"-addr\" \"127.0.0.1:8778\"\n"),
              std::string::npos)
        << *entry;
    ASSERT_TRUE(UninstallService());
    EXPECT_FALSE(ServiceInstalled());
    EXPECT_FALSE(UninstallService());  // nothing left to remove
}

TEST_F(RunAtLoginTest, SystemdUserUnitIsRecognisedAndDisabled) {
    ASSERT_TRUE(WriteFileAtomic(dir / "unit-enabled", ""));
    EXPECT_TRUE(ServiceInstalled());
    ASSERT_TRUE(UninstallService());
    EXPECT_FALSE(ServiceInstalled());
    EXPECT_FALSE(FileExists(dir / "home/.config/autostart/sonarik.desktop"));
}

TEST_F(RunAtLoginTest, MissingToolAndUnwritableDirectoryAreFailures) {
    setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(ServiceInstalled());
    auto removed = UninstallService();
    ASSERT_FALSE(removed);
    // A file where the autostart directory should be.
    ASSERT_TRUE(MakeDirs(dir / "home/.config"));
    ASSERT_TRUE(WriteFileAtomic(dir / "home/.config/autostart", "not a directory"));
    auto installed = InstallService({});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find("autostart"), std::string::npos) << installed.error().message();
}

}  // namespace
}  // namespace sonarik
