// The day index never changes an answer: a missing, cut, damaged, old,
// foreign or stale index file is rebuilt from its day file, and what it gives
// is what parsing the day file gives.
#include "analytics/day_index.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "analytics/index_builder.h"
#include "analytics/index_file.h"
#include "analytics/indexer.h"
#include "analytics/runs.h"
#include "base/files.h"
#include "support/temp_dir.h"
#include "web/history.h"
#include "web/tz.h"

namespace sonarik::analytics {
namespace {

namespace fs = std::filesystem;

// One way to spoil a day's index. apply gets the paths of the day's current index, of its day file
// and of another day's index, and changes only what its case is about. An ASSERT that fails inside
// it leaves apply alone, not the test that called it.
struct Damage {
    const char* name;
    // Changes the index file (or the day file) of day; the index must be rebuilt.
    std::function<void(const std::string& index, const std::string& dayFile, const std::string& otherIndex)> apply;
};

// Overwrites bytes in place. Opening for both reading and writing keeps the rest of the file,
// where writing alone would truncate it, so the case tests the patched bytes and not a shorter
// file.
void patch(const std::string& file, size_t at, std::string_view bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// XOR with 0x20 changes the byte whatever it was, which writing a fixed value could not promise.
// The file keeps its size.
void flipByte(const std::string& file, size_t at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    f.get(c);
    // The read moved the position on by one, and a stream open both ways needs a seek between
    // reading and writing.
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(c ^ 0x20));
}

// The cases run in this order on one directory. A change to the day file stays for the cases after
// it, while the index is current again at the start of each.
const Damage kDamages[] = {
    {"missing", [](auto& index, auto&, auto&) { fs::remove(index); }},
    {"truncated to half", [](auto& index, auto&, auto&) { fs::resize_file(index, fs::file_size(index) / 2); }},
    {"truncated inside the header", [](auto& index, auto&, auto&) { fs::resize_file(index, 20); }},
    {"empty", [](auto& index, auto&, auto&) { fs::resize_file(index, 0); }},
    {"byte flipped in the columns", [](auto& index, auto&, auto&) { flipByte(index, fs::file_size(index) / 2); }},
    {"byte flipped in the last column", [](auto& index, auto&, auto&) { flipByte(index, fs::file_size(index) - 9); }},
    {"byte flipped in the directory", [](auto& index, auto&, auto&) { flipByte(index, 70); }},
    {"older version", [](auto& index, auto&, auto&) { patch(index, 8, std::string("\0\0\0\0", 4)); }},
    {"foreign magic", [](auto& index, auto&, auto&) { patch(index, 0, "PK\3\4"); }},
    {"another day's index", [](auto& index, auto&, auto& other) { fs::copy_file(other, index, fs::copy_options::overwrite_existing); }},
    {"day file appended after indexing",
     [](auto&, auto& dayFile, auto&) {
         Session s;
         s.ID = "late";
         s.StreamID = "s1";
         s.IP = "192.0.2.9";
         s.Agent = "Late/1.0";
         // The base is 08:00 UTC, 10:00 in Berlin, on 2024-05-01. The file size adds 0 to 999
         // seconds, so the session starts between 10:00:00 and 10:16:39, well inside the day.
         s.Start = Instant::FromUnix(fs::file_size(dayFile) % 1000 + 1714550400).InLocal();
         s.End = s.LastSeen = s.Start.AddSeconds(30);
         s.DurationSec = 30;
         ASSERT_TRUE(AppendFile(dayFile, ToJSONLine(s) + "\n"));
     }},
    {"day file rewritten with the same size",
     [](auto&, auto& dayFile, auto&) {
         std::string text = *ReadFile(dayFile);
         // Both names are 9 bytes with their quotes, so the size of the file cannot give the
         // change away. Without a match, replace would throw, hence the check.
         const size_t at = text.find("\"Germany\"");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 9, "\"Hungary\"");
         const auto before = fs::last_write_time(dayFile);
         ASSERT_TRUE(WriteFileAtomic(dayFile, text, false));
         // The rewrite may fall within the same tick of the file system's clock as the last one.
         // Setting the time a second past the old one makes it differ for certain.
         fs::last_write_time(dayFile, before + std::chrono::seconds(1));
     }},
};

// Compares whole sessions put together by At, not raw columns, so text codes may be numbered
// differently on the two sides. The row counts come first, as the loop reads both sides by the
// same index. A mismatch ends this helper only; the calling test goes on.
void expectSame(const SessionColumns& got, const SessionColumns& want, const char* name) {
    ASSERT_EQ(got.Rows(), want.Rows()) << name;
    for (size_t i = 0; i < got.Rows(); ++i) {
        const Session a = got.At(i), b = want.At(i);
        ASSERT_TRUE(a.Start.Identical(b.Start) && a.End.Identical(b.End) && a.LastSeen.Identical(b.LastSeen))
            << name << " row " << i;
        ASSERT_EQ(std::tie(a.StreamID, a.IP, a.Agent, a.Country, a.CountryName, a.Region, a.City, a.DurationSec),
                  std::tie(b.StreamID, b.IP, b.Agent, b.Country, b.CountryName, b.Region, b.City, b.DurationSec))
            << name << " row " << i;
    }
}

// A store in a temporary directory with a written history of two days from 2024-05-01 00:00 Berlin
// time, 300 sessions a day. No index is made here: each test decides when and how one is built.
class DayIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::move(*Store::Open(dir_.path()));
        sonarik::testing::HistoryPlan plan;
        plan.streamIDs = {"s1", "s2"};
        plan.from = Instant::FromLocalCivil({2024, 5, 1, 0, 0, 0});
        plan.seconds = 2 * 86400;
        plan.sessionsPerDay = 300;
        sonarik::testing::WriteHistory(dir_.path(), plan);
        days_ = AllDayFiles(*store_, Kind::Sessions);
        // The tests use days_[0] and days_[1] unchecked. A failure here keeps the test body from
        // running.
        ASSERT_GE(days_.size(), 2u);
    }

    // Declared first, so the zone is set before SetUp turns civil times into instants, and is put
    // back last. The store, declared after the directory, is destroyed before it.
    sonarik::testing::ScopedTZ tz_{"Europe/Berlin"};
    sonarik::testing::TempDir dir_;
    std::unique_ptr<Store> store_;
    std::vector<DayFile> days_;
};

TEST_F(DayIndexTest, DamagedOldForeignOrStaleIndexIsRebuiltWithTheSameAnswers) {
    for (const Damage& d : kDamages) {
        DayIndex index(*store_);
        const DayFile& day = days_[0];
        SessionColumns cols;
        index.Load(day, kAllColumns, cols);  // builds both, so the damage hits a current index
        // The second day's index is the source for the case that copies a foreign index over the
        // first. It also leaves the second day's rows in cols, so the Load after the damage must
        // replace them, not add to them.
        index.Load(days_[1], kAllColumns, cols);
        ASSERT_TRUE(index.Current(Kind::Sessions, day)) << d.name;

        d.apply(index.PathOf(Kind::Sessions, day.day), day.path, index.PathOf(Kind::Sessions, days_[1].day));
        // The damage must show before any Load, from the files alone.
        EXPECT_FALSE(index.Current(Kind::Sessions, day)) << d.name;

        SessionColumns want;
        // Parsed after the damage, since two of the cases change the day file and with it the
        // right answer.
        ParseDay(*store_, day.day, want);
        // A baseline, not a fixed number: the first round builds both days, later rounds can find
        // them current on disk.
        const int64_t built = index.Built();
        index.Load(day, kAllColumns, cols);
        expectSame(cols, want, d.name);
        EXPECT_EQ(index.Built(), built + 1) << d.name << ": not written again";
        EXPECT_TRUE(index.Current(Kind::Sessions, day)) << d.name;
        // The first Load may have answered from the parse; this one must answer from the file it
        // wrote, without building again.
        index.Load(day, kAllColumns, cols);
        expectSame(cols, want, d.name);
        EXPECT_EQ(index.Built(), built + 1) << d.name << ": a current index was rebuilt";
    }
}

TEST_F(DayIndexTest, SomeColumnsReadAloneAndSamplesKeepTheirLines) {
    DayIndex index(*store_);
    SessionColumns all, some;
    index.Load(days_[0], kAllColumns, all);
    // Only the columns asked for are filled; the rest stay empty, which is how a caller's missing
    // column would show.
    index.Load(days_[0], Columns({SessionColumns::kDuration, SessionColumns::kIP}), some);
    EXPECT_EQ(some.durationSec, all.durationSec);
    EXPECT_EQ(some.ip, all.ip);
    EXPECT_TRUE(some.startSec.empty() && some.agent.empty());

    const DayFile sampleDay = AllDayFiles(*store_, Kind::Samples)[0];
    SampleColumns want, got;
    ParseDay(*store_, sampleDay.day, want);
    // Two loads, so that the rows compared below come from the index file and not from the parse
    // that built it.
    index.Load(sampleDay, kAllColumns, got);  // built
    index.Load(sampleDay, kAllColumns, got);  // read
    ASSERT_EQ(got.Rows(), want.Rows());
    ASSERT_GT(got.Rows(), 0u);
    EXPECT_EQ(got.StepSec(), want.StepSec());
    EXPECT_GT(got.StepSec(), 0);
    for (size_t i = 0; i < got.Rows(); ++i) {
        ASSERT_TRUE(got.Time(i).Identical(want.Time(i))) << i;
        // A code means something only with the texts of its own columns, so the strings are
        // compared, not the codes.
        ASSERT_EQ(got.texts.At(got.stream[i]), want.texts.At(want.stream[i])) << i;
        ASSERT_EQ(got.texts.At(got.song[i]), want.texts.At(want.song[i])) << i;
        ASSERT_EQ(got.listeners[i], want.listeners[i]) << i;
        ASSERT_EQ(got.online[i], want.online[i]) << i;
    }
}

// The plays' index of a day holds the runs of its samples, is rebuilt when
// the samples' day file changes, and goes when the history is cleaned.
TEST_F(DayIndexTest, PlaysIndexHoldsTheRunsOfTheSamplesAndGoesWithTheirDayFile) {
    // The day file of Kind::Plays is the samples' file: the late sample below is appended to
    // day.path and must make the plays' index stale.
    DayIndex index(*store_);
    const DayFile day = AllDayFiles(*store_, Kind::Plays)[0];
    // Works the runs out afresh from the day file at each call, so it also holds after the file
    // has changed. Load comes before Current because it is what builds a missing or stale index.
    // The check for more than zero rows keeps two empty results from passing as equal.
    auto expectRunsOfTheSamples = [&](const char* when) {
        SampleColumns samples;
        ParseDay(*store_, day.day, samples);
        RunColumns want, got;
        RunsOf(samples, want);
        index.Load(day, kAllColumns, got);
        EXPECT_TRUE(index.Current(Kind::Plays, day)) << when;
        ASSERT_GT(want.Rows(), 0u) << when;
        ASSERT_EQ(got.Rows(), want.Rows()) << when;
        ASSERT_EQ(got.StepSec(), want.StepSec()) << when;
        ASSERT_GT(got.StepSec(), 0) << when;
        for (size_t i = 0; i < got.Rows(); ++i) {
            ASSERT_TRUE(got.Start(i).Identical(want.Start(i)) && got.Last(i).Identical(want.Last(i))) << when << i;
            ASSERT_EQ(std::tie(got.playing[i], got.atStart[i], got.peak[i], got.listenerSeconds[i], got.lastListeners[i]),
                      std::tie(want.playing[i], want.atStart[i], want.peak[i], want.listenerSeconds[i],
                               want.lastListeners[i]))
                << when << i;
            ASSERT_EQ(got.texts.At(got.stream[i]), want.texts.At(want.stream[i])) << when << i;
            ASSERT_EQ(got.texts.At(got.song[i]), want.texts.At(want.song[i])) << when << i;
        }
    };
    expectRunsOfTheSamples("built from the day file");
    const std::string path = index.PathOf(Kind::Plays, day.day);
    EXPECT_NE(path, index.PathOf(Kind::Samples, day.day));
    // Only the plays' index goes. Loading the samples then makes their index current, so the next
    // build of the plays has it to start from.
    fs::remove(path);
    SampleColumns samples;
    index.Load(day, kAllColumns, samples);
    ASSERT_TRUE(index.Current(Kind::Samples, day));
    expectRunsOfTheSamples("built from the samples' index");
    const int64_t built = index.Built();
    expectRunsOfTheSamples("read");
    EXPECT_EQ(index.Built(), built);

    Sample late;
    late.StreamID = "s1";
    // 43210 seconds after midnight UTC is 12:00:10, or 14:00:10 in Berlin, so the sample belongs
    // to this day's file.
    late.Time = Instant::FromUnix(DaysFromCivil(2024, 5, 1) * 86400 + 43210).InLocal();
    late.Online = true;
    late.Listeners = 7;
    late.Song = "Late - Song";
    ASSERT_TRUE(AppendFile(day.path, ToJSONLine(late) + "\n"));
    EXPECT_FALSE(index.Current(Kind::Plays, day));
    expectRunsOfTheSamples("after a line was added");

    // The call above rebuilt the index; without this check, its absence after the clean would
    // prove nothing.
    ASSERT_TRUE(fs::exists(path));
    ASSERT_TRUE(store_->CleanData());
    EXPECT_FALSE(fs::exists(path));
}

// A day file with no record that reads (a line cut short by a crash, say)
// gives empty columns, from its index as from the file.
TEST_F(DayIndexTest, ADayWithoutRecordsHasAnEmptyIndex) {
    // The record breaks off inside its time string. The day lies before the history of SetUp, so
    // no written record mixes with it.
    const std::string file = JoinPath(JoinPath(dir_.path(), kSamplesDir), "2024-04-20.ndjson");
    ASSERT_TRUE(WriteFileAtomic(file, "{\"s\":\"s1\",\"t\":\"2024-04-20T\n", false));
    const DayFile day{DaysFromCivil(2024, 4, 20), file};
    DayIndex index(*store_);
    for (int pass = 0; pass < 2; ++pass) {
        SampleColumns samples;
        RunColumns runs;
        index.Load(day, kAllColumns, samples);
        index.Load(day, kAllColumns, runs);
        EXPECT_EQ(samples.Rows(), 0u);
        EXPECT_EQ(runs.Rows(), 0u);
        EXPECT_TRUE(index.Current(Kind::Samples, day) && index.Current(Kind::Plays, day)) << pass;
    }
    // One build for the samples and one for the plays, both in the first pass. If an empty index
    // did not count as current, the second pass would build them again and the count would be 4.
    EXPECT_EQ(index.Built(), 2);
}

TEST_F(DayIndexTest, CodesBeyondTheDictionaryAreRefusedEvenWithAGoodChecksum) {
    DayIndex index(*store_);
    SessionColumns cols;
    ParseDay(*store_, days_[0].day, cols);
    ASSERT_GT(cols.Rows(), 0u);
    // Valid codes run from 0 to Size() - 1, so this is the smallest one out of range.
    cols.agent[0] = static_cast<uint32_t>(cols.texts.Size());
    // The key is the true one, with the day file's present stamp, so a refusal can only come from
    // the content.
    const IndexKey key{Kind::Sessions, days_[0].day, *StampOf(days_[0].path)};
    // Nothing has been loaded yet, so the directory of the index may not exist.
    ASSERT_TRUE(MakeDirs(fs::path(index.PathOf(Kind::Sessions, days_[0].day)).parent_path().string()));
    ASSERT_TRUE(WriteIndex(index.PathOf(Kind::Sessions, days_[0].day), key, cols));
    SessionColumns read;
    EXPECT_FALSE(ReadIndex(index.PathOf(Kind::Sessions, days_[0].day), key, kAllColumns, read));
    SessionColumns want;
    ParseDay(*store_, days_[0].day, want);
    index.Load(days_[0], kAllColumns, read);
    expectSame(read, want, "code out of range");
    EXPECT_EQ(index.Built(), 1);
}

TEST_F(DayIndexTest, BackgroundBuilderIndexesEveryClosedDayAndWaitsForPages) {
    Indexer indexer(*store_);
    // The last day of the history is "today": it stays JSON.
    const Instant today = Instant::FromLocalCivil({2024, 5, 3, 12, 0, 0});
    {
        // Taken before Start, so the builder has no moment without a reader. The end of the block
        // lets it go on.
        DayIndex::Reading page(indexer.Index());
        indexer.Start([&] { return today; });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(indexer.Index().Built(), 0) << "built while a page was reading";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    IndexProgress p;
    while (std::chrono::steady_clock::now() < deadline) {
        p = indexer.Progress();
        // A total of 0 is the state before the days are counted, when indexed == total would hold
        // too early. At the deadline the loop just ends, and the checks below fail.
        if (p.total > 0 && !p.building && p.indexed == p.total) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stopped before the checks, so that nothing is built while they look.
    indexer.Stop();
    int64_t closed = 0;
    for (Kind kind : {Kind::Sessions, Kind::Samples, Kind::Plays}) {
        for (const DayFile& f : AllDayFiles(*store_, kind)) {
            const bool isClosed = f.day < DaysFromCivil(2024, 5, 3);
            // Counts per kind: a closed day with sessions and samples adds 3, as its plays are
            // indexed apart from its samples. Built equal to this sum below means no index was
            // written twice.
            closed += isClosed;
            EXPECT_EQ(indexer.Index().Current(kind, f), isClosed) << DateText(CivilFromDays(f.day));
        }
    }
    EXPECT_EQ(p.indexed, closed);
    EXPECT_EQ(p.total, closed);
    EXPECT_EQ(indexer.Index().Built(), closed);
}

TEST_F(DayIndexTest, IndexFilesOfGoneDaysAreRemovedAtTheNextPass) {
    // Both closed days indexed, then the first day's sessions erased (a clean, a restore or a deletion).
    Indexer indexer(*store_);
    // Ensure makes the index without loading any columns.
    for (const DayFile& f : days_) indexer.Index().Ensure(Kind::Sessions, f);
    const std::string gone = indexer.Index().PathOf(Kind::Sessions, days_[0].day);
    const std::string kept = indexer.Index().PathOf(Kind::Sessions, days_[1].day);
    ASSERT_TRUE(fs::exists(gone) && fs::exists(kept));
    const std::string stranger = (fs::path(gone).parent_path() / "notes.txt").string();
    ASSERT_TRUE(WriteFileAtomic(stranger, "not ours", false));
    // Only the day file goes, which leaves its index behind as an orphan for the pass to find.
    fs::remove(days_[0].path);

    indexer.Start([] { return Instant::FromLocalCivil({2024, 5, 3, 12, 0, 0}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the effect itself, and gives up at the deadline so that a failure does not hang
    // the test.
    while (fs::exists(gone) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    indexer.Stop();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(stranger)) << "only index files are the index's to remove";
}

}  // namespace
}  // namespace sonarik::analytics
