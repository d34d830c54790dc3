// Finding the database files behind the path typed on the import page.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "importer/manager.h"
#include "support/temp_dir.h"

namespace sonarik::importer {
namespace {

namespace fs = std::filesystem;
using sonarik::testing::TempDir;

// Makes the parent folders first, because opening an output stream doesn't create them. The
// temporary stream closes at the end of its statement, so the file is complete on return.
void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

TEST(DiscoverDBs, FindsDBFilesInTheFolderAndItsImmediateSubfolders) {
    TempDir dir;
    const std::string root = dir / "old";
    // The names vary the case of the extension, use the bare name ".db", put the extension in the
    // middle, and give a folder a database's name. Files two levels down must stay out.
    for (const char* f : {"a.db", "a.db.bak", "notes.txt", "Z.Db", ".db", "sub/B.DB", "sub/deeper/c.db",
                          "sub/x.sqlite", "dir.db/inside.db", "dir.db/deeper/d.db"}) {
        touch(root + "/" + f);
    }
    fs::create_directory_symlink(root + "/sub", root + "/folder-link.db");  // a link to a folder is no file
    fs::create_directory_symlink(root + "/sub/deeper", root + "/linked");   // and is not walked
    fs::create_symlink(root + "/sub/deeper/c.db", root + "/file-link.db");  // a link to a file is one
    // The pipe's name would match, so it has to be ruled out by its file type.
    ASSERT_EQ(::mkfifo((root + "/pipe.db").c_str(), 0644), 0);               // a named pipe is none

    // The expected order is by byte value, not alphabetical without case: '.' comes before 'Z',
    // and 'Z' before 'a'. Nothing appears under folder-link.db or linked, though both lead to
    // folders with matching files.
    const std::vector<std::string> want = {root + "/.db",  root + "/Z.Db",           root + "/a.db",
                                           root + "/dir.db/inside.db", root + "/file-link.db", root + "/sub/B.DB"};
    // Surrounding blanks, a trailing slash and dot segments must all lead to the same results,
    // spelled from the plain root.
    for (const std::string& typed : {root, "  " + root + "\t\n", root + "/", root + "/./sub/.."}) {
        auto got = DiscoverDBs(typed);
        ASSERT_TRUE(got) << typed << ": " << got.error().message();
        EXPECT_EQ(*got, want) << typed;
    }
}

TEST(DiscoverDBs, AFileIsTakenWhateverItsExtension) {
    TempDir dir;
    touch(dir / "history.sqlite3");
    // The extension filters what a folder holds; a file named directly is taken as it is, once the
    // blanks around the path are trimmed.
    auto got = DiscoverDBs(" " + (dir / "history.sqlite3") + " ");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<std::string>{dir / "history.sqlite3"});
}

TEST(DiscoverDBs, Failures) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    touch(dir / "shallow/deep/deeper/old.db");  // two levels down: not found
    // The extension that counts is the last one, so this is a .bak file.
    touch(dir / "other/old.db.bak");
    ASSERT_EQ(::mkfifo((dir / "pipe.db").c_str(), 0644), 0);
    // The whole message is compared. The path inside it is the trimmed one, as the case typed with
    // blanks around the empty folder shows.
    struct Case {
        std::string typed;
        std::string err;
    };
    const Case cases[] = {
        {"", "no path given"},
        {" \t \n", "no path given"},
        {dir / "missing", "stat " + (dir / "missing") + ": No such file or directory"},
        {dir / "empty", "no .db files found under " + (dir / "empty")},
        {" " + (dir / "empty") + " ", "no .db files found under " + (dir / "empty")},
        {dir / "shallow", "no .db files found under " + (dir / "shallow")},
        {dir / "other", "no .db files found under " + (dir / "other")},
        {dir / "pipe.db", (dir / "pipe.db") + " is a named pipe, not a file"},
        {"/dev/null", "/dev/null is a device, not a file"},
    };
    // The quotes in the failure output make a case of blanks or an empty path visible.
    for (const Case& c : cases) {
        auto got = DiscoverDBs(c.typed);
        ASSERT_FALSE(got) << "'" << c.typed << "'";
        EXPECT_EQ(got.error().message(), c.err);
    }
}

}  // namespace
}  // namespace sonarik::importer
