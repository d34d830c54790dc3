#include "platform/run_at_login.h"

#include <cstdlib>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/process.h"
#include "platform/run_at_login_args.h"
#include "support/temp_dir.h"

namespace sonarik {
namespace {

using testing::TempDir;

TEST(RunAtLoginArgs, WindowsToolArguments) {
    auto add = RegAddArgs("C:\\Program Files\\Sonarik\\sonarik.exe");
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

TEST(RunAtLoginArgs, AutostartEntryQuotesThePath) {
    EXPECT_NE(AutostartEntry("/opt/my apps/sonarik").find("\nExec=\"/opt/my apps/sonarik\"\n"), std::string::npos);
    EXPECT_NE(AutostartEntry("/a$b\"c%d\\e").find("\nExec=\"/a\\\\$b\\\\\"c%%d\\\\\\\\e\"\n"), std::string::npos);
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

TEST_F(RunAtLoginTest, InstallWritesAutostartEntryAndUninstallRemovesIt) {
    EXPECT_FALSE(ServiceInstalled());
    ASSERT_TRUE(InstallService());
    ASSERT_TRUE(InstallService());  // again: overwritten without asking
    EXPECT_TRUE(ServiceInstalled());
    auto entry = ReadFile(dir / "home/.config/autostart/sonarik.desktop");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("Exec=\"" + ExecutablePath() + "\"\n"), std::string::npos);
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
    auto installed = InstallService();
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find("autostart"), std::string::npos) << installed.error().message();
}

}  // namespace
}  // namespace sonarik
