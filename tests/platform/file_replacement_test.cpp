#include "platform/file_replacement.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_dir.h"

namespace sonarik {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Whatever happens to a replacement, the destination holds the old content or
// the new, and no temporary file stays behind.
TEST(FileReplacement, DestinationIsOldOrNewAndNoTemporaryStays) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> before;  // sets the scene beside dest
        std::function<Status(FileReplacement&)> steps;
        bool wantCommitted;
    };
    const Case cases[] = {
        {"committed", [](const TempDir&) {},
         [](FileReplacement& f) -> Status {
             TRY(f.Write("new"));
             TRY(f.Close(/*sync=*/true));
             return f.Commit();
         },
         true},
        {"committed unclosed", [](const TempDir&) {}, [](FileReplacement& f) -> Status {
             TRY(f.Write("new"));
             return f.Commit();
         },
         true},
        {"temporary left by a crash",
         [](const TempDir& d) { ASSERT_TRUE(AppendFile(d / "dest.tmp", "stale, and longer than the new content")); },
         [](FileReplacement& f) -> Status {
             TRY(f.Write("new"));
             return f.Commit();
         },
         true},
        {"abandoned after the check", [](const TempDir&) {},
         [](FileReplacement& f) -> Status {
             TRY(f.Write("new"));
             TRY(f.Close(/*sync=*/false));
             EXPECT_EQ(*ReadFile(f.TempPath()), "new");
             return Fail("check failed");
         },
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string dest = dir / "dest";
        ASSERT_TRUE(AppendFile(dest, "old"));
        c.before(dir);
        {
            auto f = FileReplacement::Begin(dest);
            ASSERT_TRUE(f) << c.what << ": " << f.error().message();
            (void)c.steps(*f);
        }
        EXPECT_EQ(*ReadFile(dest), c.wantCommitted ? "new" : "old") << c.what;
        EXPECT_FALSE(fs::exists(dest + ".tmp")) << c.what;
    }
}

TEST(FileReplacement, FolderInTheWayFailsNamingIt) {
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / "dest.tmp"));
    auto f = FileReplacement::Begin(dir / "dest");
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().message().find(dir / "dest.tmp"), std::string::npos) << f.error().message();
    EXPECT_TRUE(fs::is_directory(dir / "dest.tmp")) << "a folder is never removed";
}

}  // namespace
}  // namespace sonarik
