// Start at login from the configuration page over real HTTP, with HOME in a
// temporary directory: the XDG autostart entry made and removed, the outcome
// in the redirect, the log lines, and failures reported as failures.
#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/process.h"
#include "web/front_fixture.h"

namespace sonarik::web {
namespace {

using sonarik::testing::TempDir;
using namespace sonarik::testing;

class RunAtLogin : public ::testing::Test {
protected:
    RunAtLogin() : front_(dir_.path()) { EXPECT_TRUE(OpenLogFile(dir_ / "sonarik.log")); }
    ~RunAtLogin() override { OpenLogFile("/dev/null"); }

    std::string log() { return ReadFile(dir_ / "sonarik.log").value_or(""); }
    std::string page() { return front_.get("/config")->body; }

    SandboxHome home_;
    TempDir dir_;
    LiveFront front_;
};

TEST_F(RunAtLogin, InstallWritesTheEntryAndRemoveTakesItAway) {
    EXPECT_TRUE(Contains(page(), R"~(<span class="n">Off</span>)~"));
    for (int round = 0; round < 2; ++round) {  // installing twice overwrites and succeeds
        EXPECT_EQ(front_.action("/config/service/install", {}), "/config?svc=svcok");
    }
    auto entry = ReadFile(home_.autostartEntry());
    ASSERT_TRUE(entry) << "the entry is in the temporary home";
    EXPECT_TRUE(Contains(*entry, "Exec=\"" + ExecutablePath() + "\"\n")) << *entry;
    EXPECT_TRUE(Contains(log(), " startup task installed\n")) << log();

    std::string body = front_.get("/config?svc=svcok")->body;
    EXPECT_TRUE(Contains(body, R"~(<span class="n">Enabled</span><span class="l">auto-start at login</span>)~"));
    EXPECT_TRUE(Contains(body, "Remove from startup"));
    EXPECT_TRUE(Contains(body, "✓ Installed"));

    EXPECT_EQ(front_.action("/config/service/uninstall", {}), "/config?svc=svcdel");
    EXPECT_FALSE(FileExists(home_.autostartEntry()));
    EXPECT_TRUE(Contains(page(), "Install (run at startup)"));
    // Nothing left to remove: a failure, not a success.
    EXPECT_EQ(front_.action("/config/service/uninstall", {}), "/config?svc=svcerr");
    EXPECT_FALSE(Contains(log(), "uninstall")) << "removal writes no log line";
}

TEST_F(RunAtLogin, NothingToRemoveIsAFailureAlsoWithTheRealSystemctl) {
    // The real tool, still without a way to the user's manager (no bus, runtime
    // directory and HOME in the sandbox): it reports success for disabling a unit
    // that does not exist.
    const char* path = std::getenv("PATH");
    std::string real = path ? path : "";
    real = real.substr(real.find(':') + 1);  // without the sandbox's stand-in
    home_.env().Set("PATH", real);
    if (std::system("command -v systemctl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemctl";
    EXPECT_EQ(front_.action("/config/service/uninstall", {}), "/config?svc=svcerr");
    EXPECT_EQ(front_.action("/config/service/install", {}), "/config?svc=svcok");
    EXPECT_EQ(front_.action("/config/service/uninstall", {}), "/config?svc=svcdel");
    EXPECT_FALSE(FileExists(home_.autostartEntry()));
}

TEST_F(RunAtLogin, AFailedInstallIsLoggedAndReported) {
    // HOME is a plain file: the autostart folder cannot be made below it.
    ASSERT_TRUE(WriteFileAtomic(home_.path() + "/file", "x"));
    home_.env().Set("HOME", home_.path() + "/file");
    EXPECT_EQ(front_.action("/config/service/install", {}), "/config?svc=svcerr");
    EXPECT_TRUE(Contains(log(), " install startup task failed: ")) << log();

    home_.env().Set("HOME", std::nullopt);
    EXPECT_EQ(front_.action("/config/service/install", {}), "/config?svc=svcerr");
    EXPECT_TRUE(Contains(log(), " install startup task failed: no home directory (HOME is not set)\n")) << log();
    EXPECT_TRUE(Contains(front_.get("/config?svc=svcerr")->body, "✗ Action failed."));
}

TEST_F(RunAtLogin, OnlyPostFromThisSiteInstalls) {
    auto res = front_.get("/config/service/install");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    res = front_.post("/config/service/install", {}, {{"Sec-Fetch-Site", "cross-site"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_FALSE(FileExists(home_.autostartEntry()));
}

}  // namespace
}  // namespace sonarik::web
