/*
 * Checks which days of history a store deletes for a given retention limit, how it counts and logs
 * them, and when the next run is due. The fixture puts ten days of day files and index files on
 * disk and fixes the store's clock, so each expectation follows from the first day kept, which is
 * today less the limit. Tests change the limit through the settings, run the deletion and then
 * list the days still on disk. Changing the settings counts as a change of the store too, so the
 * change counter has to be read after that step.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "base/log.h"
#include "recording_support.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;

// Ten days of history, 2024-03-01 to 2024-03-10, each day with its samples,
// sessions and their index files; "now" is noon of the last day.
class RetentionTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = OpenStore(dir / "data");
        // Without a fixed clock, every day of the fixture would be past the limit on a real run.
        store->SetClock([] { return At("2024-03-10T12:00:00Z"); });
        for (int d = 1; d <= 10; ++d) {
            for (const char* kind : {kSamplesDir, kSessionsDir}) {
                ASSERT_TRUE(AppendFile(dir / ("data/" + dayFile(kind, d)), "{}\n"));
                ASSERT_TRUE(MakeDirs(dir / (std::string("data/index/") + kind)));
                ASSERT_TRUE(AppendFile(dir / ("data/" + indexFile(kind, d)), "x"));
            }
        }
        // Its name is no date, so it has to survive each deletion although it lies among the day
        // files.
        ASSERT_TRUE(AppendFile(dir / "data/samples/notes.txt", "not a day\n"));
    }

    static std::string date(int d) { return fmt::format("2024-03-{:02}", d); }
    static std::string dayFile(const char* kind, int d) { return std::string(kind) + "/" + date(d) + ".ndjson"; }
    static std::string indexFile(const char* kind, int d) {
        return std::string("index/") + kind + "/" + date(d) + ".idx";
    }

    void set(bool on, int64_t days) {
        ASSERT_TRUE(store->UpdateSettings([&](Settings& s) {
            s.DeleteOldHistory = on;
            s.RetentionDays = days;
            return Ok();
        }));
    }

    // The days 1..10 whose day files and index files are all still there;
    // fails when a day is half there.
    std::vector<int> daysLeft() {
        std::vector<int> left;
        for (int d = 1; d <= 10; ++d) {
            // Counts up to 4 for a day: a day file and an index file for samples, and the same for
            // sessions. Values of 1 to 3 mean that a deletion left part of the day behind.
            int present = 0;
            for (const char* kind : {kSamplesDir, kSessionsDir})
                present += FileExists(dir / ("data/" + dayFile(kind, d))) + FileExists(dir / ("data/" + indexFile(kind, d)));
            EXPECT_TRUE(present == 0 || present == 4) << date(d);
            if (present) left.push_back(d);
        }
        return left;
    }

    TempDir dir;
    std::unique_ptr<Store> store;
};

TEST_F(RetentionTest, DeletesExactlyTheDaysPastTheLimitAndNothingWhenOff) {
    struct Case {
        const char* name;
        bool on;
        int64_t days;
        // Only day files count, two for each day. The index files go too but are not in the
        // number.
        int64_t wantDeleted;  // files; the cases run in turn on the same history
        std::vector<int> wantLeft;
    };
    // The history is not rebuilt between cases, so the limits have to shrink from case to case.
    // With today the 10th, eight days keep from the 2nd on and delete one day, 2 files. Three days
    // keep from the 7th on, and days 2 to 6 make 10 files. One day keeps from the 9th on, and days
    // 7 and 8 make 4.
    const Case cases[] = {
        {"off keeps everything", false, 3, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"below one day keeps everything", true, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"longer than the history keeps everything", true, 10, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"eight days: the first goes", true, 8, 2, {2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"three days: today and the three before stay", true, 3, 10, {7, 8, 9, 10}},
        {"one day: today and yesterday stay", true, 1, 4, {9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.on, c.days);
        // Read after the settings were saved, because saving them raises the counter as well.
        const uint64_t before = store->Changes();
        EXPECT_EQ(store->ApplyRetention(), c.wantDeleted);
        EXPECT_EQ(daysLeft(), c.wantLeft);
        EXPECT_EQ(store->Changes() > before, c.wantDeleted > 0);
        EXPECT_TRUE(FileExists(dir / "data/samples/notes.txt"));
        EXPECT_TRUE(FileExists(dir / "data/config.json"));
    }
}

TEST_F(RetentionTest, CountsTheDaysTurningOnWouldDeleteWhateverTheSetting) {
    set(false, 4);
    EXPECT_EQ(store->ExpiredDays(), 5);  // 1 to 5; the 6th is four days before the 10th
    EXPECT_EQ(store->RetentionFirstKept(), DaysFromCivil(2024, 3, 6));
    ASSERT_TRUE(std::filesystem::remove(dir / "data/samples/2024-03-02.ndjson"));
    // Only the samples file of the 2nd is gone: a day counts once if either kind of file is there.
    EXPECT_EQ(store->ExpiredDays(), 5);  // its sessions still make the day
    set(false, 0);
    EXPECT_EQ(store->ExpiredDays(), 0);
    // A limit of 0 means no limit, so there is no first day to keep and the result is empty.
    EXPECT_FALSE(store->RetentionFirstKept());
}

TEST_F(RetentionTest, LogsEveryFileItDeletes) {
    ASSERT_TRUE(OpenLogFile(dir / "sonarik.log"));
    set(true, 7);
    // Seven days before the 10th is the 3rd, the first day kept. Days 1 and 2 go, with two files
    // each.
    EXPECT_EQ(store->ApplyRetention(), 4);
    const std::string log = *ReadFile(dir / "sonarik.log");
    for (const char* kind : {kSamplesDir, kSessionsDir})
        for (int d : {1, 2}) EXPECT_NE(log.find("retention: deleted " + dayFile(kind, d) + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(date(3)), std::string::npos);
}

TEST_F(RetentionTest, NextRunIsTheNextLocalMidnight) {
    // Has to come before the clock is set and read, since the conversion to local time uses the
    // zone pinned here.
    ZoneGuard zone("Europe/Berlin");
    store->SetClock([] { return At("2024-03-30T23:30:00Z").InLocal(); });  // 00:30 on the 31st in Berlin
    // The clocks go forward that night: midnight after it is at UTC+2.
    EXPECT_TRUE(store->NextRetentionRun().Identical(At("2024-04-01T00:00:00+02:00")))
        << FormatRFC3339(store->NextRetentionRun());
}

TEST_F(RetentionTest, CleanRemovesTheIndexWithTheDayFiles) {
    ASSERT_TRUE(store->CleanData());
    // An empty list alone would not show a forgotten index file, but daysLeft also fails on a day
    // that is only partly gone.
    EXPECT_EQ(daysLeft(), std::vector<int>{});
}

}  // namespace
}  // namespace sonarik
