// Forgetting one listener address: only its sessions change, each changed day
// file is replaced whole with its index gone, and a process killed in the
// middle leaves every file as it was or as it is meant to be.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "model/json.h"
#include "recording_support.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;
namespace fs = std::filesystem;

// Gives the exact line, LF included, that a day file should hold, so that expected contents are
// plain concatenations. The argument end is a date: the session runs from 09:00 to 10:00 UTC on
// it, 3600 seconds. The key holds the address as well, so a reduction has to change both fields.
std::string sessionLine(const std::string& id, const std::string& ip, const std::string& end) {
    Session s;
    s.ID = id;
    s.StreamID = "st";
    s.Key = "st|ice|/m|" + ip + ":0";
    s.IP = ip;
    s.Agent = "VLC";
    s.Start = At((end + "T09:00:00Z").c_str());
    s.LastSeen = s.End = At((end + "T10:00:00Z").c_str());
    s.DurationSec = 3600;
    return ToJSONLine(s) + "\n";
}

class ForgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = OpenStore(dir.path());
        store->SetClock([] { return At("2024-05-03T12:00:00Z"); });
        ASSERT_TRUE(store->SaveStream(Stream{.ID = "st", .Name = "Main", .Enabled = true}).second);
        day("2024-05-01", {{"a1", "1.2.3.4"}, {"b1", "5.6.7.8"}, {"a2", "::ffff:1.2.3.4"}});
        day("2024-05-02", {{"b2", "5.6.7.8"}, {"a3", "1.2.3.4"}});
        day("2024-05-03", {{"b3", "5.6.7.8"}});
        ASSERT_TRUE(AppendFile(dir / "sessions/2024-05-01.ndjson", "{broken\n"));
        store->Ingest("st", Sample{"st", At("2024-05-03T12:00:00Z"), true, 2},
                      {Listener{"st|ice|/m|1", "1.2.3.4", "VLC", 5}, Listener{"st|ice|/m|2", "5.6.7.8", "VLC", 5}},
                      nullptr);
    }
    void day(const std::string& date, const std::vector<std::pair<std::string, std::string>>& sessions) {
        std::string text;
        for (const auto& [id, ip] : sessions) text += sessionLine(id, ip, date);
        ASSERT_TRUE(AppendFile(dir / ("sessions/" + date + ".ndjson"), text));
        ASSERT_TRUE(MakeDirs(dir / "index/sessions"));
        // The tests check whether the index file exists, not what it holds.
        ASSERT_TRUE(AppendFile(dir / ("index/sessions/" + date + ".idx"), "x"));
    }
    std::string file(const std::string& date) { return *ReadFile(dir / ("sessions/" + date + ".ndjson")); }

    TempDir dir;
    std::unique_ptr<Store> store;
};

TEST_F(ForgetTest, RemovesOnlyThatAddressesSessionsAndTheirIndex) {
    const std::string untouched = file("2024-05-03");
    // Equal contents could also come from writing the same bytes again; the modification time
    // shows that the file was left alone.
    const auto stampBefore = fs::last_write_time(dir / "sessions/2024-05-03.ndjson");
    const uint64_t before = store->Changes();

    auto done = store->ForgetAddress("1.2.3.4", /*reduce=*/false);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->sessions, 4);  // three in the day files, one open
    // The count covers the day files of 1 and 2 May. active-sessions.json changes too but is not
    // in it.
    EXPECT_EQ(done->files, 2);
    EXPECT_EQ(file("2024-05-01"), sessionLine("b1", "5.6.7.8", "2024-05-01") + "{broken\n");
    EXPECT_EQ(file("2024-05-02"), sessionLine("b2", "5.6.7.8", "2024-05-02"));
    EXPECT_EQ(file("2024-05-03"), untouched);
    EXPECT_EQ(fs::last_write_time(dir / "sessions/2024-05-03.ndjson"), stampBefore);
    EXPECT_FALSE(FileExists(dir / "index/sessions/2024-05-01.idx"));
    EXPECT_FALSE(FileExists(dir / "index/sessions/2024-05-02.idx"));
    EXPECT_TRUE(FileExists(dir / "index/sessions/2024-05-03.idx"));
    EXPECT_EQ(ReadFile(dir / "active-sessions.json")->find("1.2.3.4"), std::string::npos);
    ASSERT_EQ(store->Live().at(0).listeners.size(), 1u);
    EXPECT_EQ(store->Live().at(0).listeners[0].IP, "5.6.7.8");
    EXPECT_EQ(store->Live().at(0).active, 1);
    EXPECT_GT(store->Changes(), before);

    auto again = store->ForgetAddress("1.2.3.4", false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sessions, 0);
    EXPECT_EQ(again->files, 0);
}

TEST_F(ForgetTest, ReducesToTheCurrentSettingsFormInstead) {
    EXPECT_FALSE(store->ForgetAddress("1.2.3.4", /*reduce=*/true)) << "in full there is nothing to reduce to";
    ASSERT_TRUE(store->UpdateSettings([](Settings& s) {
        s.ListenerAddresses = kAddressesTruncated;
        return Ok();
    }));
    auto done = store->ForgetAddress("1.2.3.4", true);
    ASSERT_TRUE(done) << done.error().message();
    // Two files still held the address, so changing the setting alone did not rewrite the recorded
    // history; this call does.
    EXPECT_EQ(done->files, 2);
    const std::string day2 = file("2024-05-02");
    EXPECT_EQ(day2.substr(0, day2.find('\n') + 1), sessionLine("b2", "5.6.7.8", "2024-05-02"));
    EXPECT_NE(day2.find(R"("key":"st|ice|/m|1.2.3.0:0","ip":"1.2.3.0")"), std::string::npos) << day2;
    for (const char* date : {"2024-05-01", "2024-05-02"}) EXPECT_EQ(file(date).find("1.2.3.4"), std::string::npos);
}

// A child process forgets an address across many large day files and is
// killed while it writes one: every file is then either exactly the old or
// exactly the new one, and the next start clears what the kill left.
TEST(ForgetCrash, AKillMidRewriteLeavesEveryFileOldOrNew) {
    TempDir dir;
    // Creates the directories and is closed again at the end of the statement, before the child
    // opens its own store on them.
    ASSERT_TRUE(OpenStore(dir.path()));
    std::map<std::string, std::pair<std::string, std::string>> files;  // path: old, new
    for (int d = 1; d <= 16; ++d) {
        const std::string date = fmt::format("2024-02-{:02}", d);
        // Odd numbers carry the address to forget, so the new file is the 1000 even lines in their
        // old order. 16 files of 2000 lines give the parent time to catch the child in the middle.
        std::string before, after;
        for (int i = 0; i < 2000; ++i) {
            const std::string line = sessionLine(fmt::format("{}-{}", d, i), i % 2 ? "1.2.3.4" : "5.6.7.8", date);
            before += line;
            if (i % 2 == 0) after += line;
        }
        const std::string path = dir / ("sessions/" + date + ".ndjson");
        ASSERT_TRUE(AppendFile(path, before));
        files[path] = {std::move(before), std::move(after)};
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto st = Store::Open(dir.path());
        // _exit ends the child on the spot. Returning would run the destructor of its copy of dir
        // and go on with the test run in a second process.
        _exit(st && (*st)->ForgetAddress("1.2.3.4", false) ? 0 : 1);
    }
    // Killed the moment a replacement is being written.
    bool killed = false;
    // Looks for a .tmp file as long as waitpid reports the child still running. The overloads with
    // an error code are used because the child changes the directory during the listing, and that
    // must not throw.
    for (int status = 0; !killed && waitpid(child, &status, WNOHANG) == 0;) {
        std::error_code ec;
        for (fs::directory_iterator it(dir / "sessions", ec), end; !ec && !killed && it != end; it.increment(ec))
            if (it->path().extension() == ".tmp") killed = kill(child, SIGKILL) == 0;
    }
    int status = 0;
    // kill also succeeds on a child that has ended but was not yet waited for, so killed alone
    // proves nothing. This blocking wait tells how the child ended and makes sure it writes
    // nothing more while the files are compared.
    waitpid(child, &status, 0);
    ASSERT_TRUE(killed && WIFSIGNALED(status)) << "the rewrite ended before it could be killed";

    int oldFiles = 0, newFiles = 0;
    for (const auto& [path, contents] : files) {
        const std::string now = *ReadFile(path);
        EXPECT_TRUE(now == contents.first || now == contents.second) << path << " is neither";
        oldFiles += now == contents.first;
        newFiles += now == contents.second;
    }
    // At least one file was still to do, otherwise the kill came too late to interrupt the work.
    EXPECT_GT(oldFiles, 0);

    // The next start removes the half-written temporary file, and forgetting
    // again finishes the work.
    auto store = OpenStore(dir.path());
    for (const auto& e : fs::directory_iterator(dir / "sessions")) EXPECT_NE(e.path().extension(), ".tmp");
    ASSERT_TRUE(store->ForgetAddress("1.2.3.4", false));
    for (const auto& [path, contents] : files) EXPECT_EQ(*ReadFile(path), contents.second) << path;
}

}  // namespace
}  // namespace sonarik
