/*
 * Checks the buffered import path against real files in a temporary directory. Records handed to
 * the importer stay in memory until a flush, a close or the byte threshold appends them to their
 * day files, which the tests then read back as lines. Imports go by the UTC day of a record (for a
 * session, of its end), while live ingest and the range queries go by the local day, so two tests
 * pin the time zone. A file that cannot be written must not hold up the others.
 */
#include "store/bulk_importer.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/log.h"
#include "model/json.h"
#include "recording_support.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;

// Berlin is two hours ahead of UTC in June, so a day chosen by local time would show: 23:30 UTC on
// 30 June is already 01:30 on 1 July there, yet it must land in the June file.
TEST(BulkImporter, BuffersPerUtcDayAndAppends) {
    ZoneGuard zone{"Europe/Berlin"};
    TempDir dir;
    auto store = OpenStore(dir.path());
    ASSERT_TRUE(AppendFile(dir / "samples/2021-06-30.ndjson", "old line\n"));
    BulkImporter imp(*store);
    for (const char* t : {"2021-06-30T01:00:00Z", "2021-06-30T02:00:00Z", "2021-06-30T23:30:00-00:00"})
        imp.AddSample(Sample{"x", At(t)});
    imp.AddSample(Sample{"x", At("2021-07-01T01:00:30+02:00")});  // 2021-06-30 in UTC
    imp.AddSample(Sample{"x", At("2021-07-01T02:00:00+02:00")});  // 2021-07-01 00:00 UTC
    // Ends 23:30 UTC on 5 March (00:30 local on the 6th): the file of 5 March.
    imp.AddSession(Session{.ID = "s", .Start = At("2021-03-04T20:00:00Z"), .End = At("2021-03-06T00:30:00+01:00")});
    EXPECT_FALSE(FileExists(dir / "sessions/2021-03-05.ndjson"));
    imp.Flush();
    auto june = Lines(dir / "samples/2021-06-30.ndjson");
    // The old line plus four samples: three from the loop and the one given as 01:00:30+02:00,
    // which is 23:00:30 UTC. New lines go after what the file already holds.
    ASSERT_EQ(june.size(), 5u);
    EXPECT_EQ(june[0], "old line");
    EXPECT_EQ(june[1], R"({"s":"x","t":"2021-06-30T01:00:00Z","on":false,"l":0,"p":0,"br":0,"song":""})");
    EXPECT_EQ(Lines(dir / "samples/2021-07-01.ndjson").size(), 1u);
    EXPECT_EQ(Lines(dir / "sessions/2021-03-05.ndjson").size(), 1u);
    // The live query of 6 March local does not see it, one from 5 March does.
    EXPECT_TRUE(store->SessionsRange(At("2021-03-06T00:00:00+01:00"), At("2021-03-06T12:00:00+01:00"), "").empty());
    EXPECT_EQ(store->SessionsRange(At("2021-03-05T00:00:00+01:00"), At("2021-03-06T12:00:00+01:00"), "").size(), 1u);

    // A second flush writes nothing again.
    imp.Flush();
    EXPECT_EQ(Lines(dir / "samples/2021-06-30.ndjson").size(), 5u);
}

TEST(BulkImporter, KeepsAddressesAsTheSettingSays) {
    TempDir dir;
    auto store = OpenStore(dir.path());
    auto importWith = [&](const char* mode) {
        EXPECT_TRUE(store->UpdateSettings([&](Settings& s) {
            s.ListenerAddresses = mode;
            return Ok();
        }));
        // Without this the sessions of the previous mode would come back first and shift the
        // indexes checked below. In the first call there is nothing to remove, which is no error.
        for (const char* day : {"2021-03-05", "2021-03-06"})
            std::filesystem::remove(dir / (std::string("sessions/") + day + ".ndjson"));
        BulkImporter imp(*store);
        // Two sessions of one address on one day, one on the next.
        for (const char* end : {"2021-03-05T10:00:00Z", "2021-03-05T11:00:00Z", "2021-03-06T10:00:00Z"})
            imp.AddSession(Session{.ID = end, .Key = "old|203.0.113.7:0", .IP = "203.0.113.7", .End = At(end)});
        imp.Flush();
        std::vector<Session> got;
        RecordParser parser;
        for (const char* day : {"2021-03-05", "2021-03-06"})
            for (const std::string& line : Lines(dir / (std::string("sessions/") + day + ".ndjson")))
                got.push_back(*parser.Parse<Session>(line));
        return got;
    };
    auto full = importWith(kAddressesFull);
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[0].IP, "203.0.113.7");
    auto truncated = importWith(kAddressesTruncated);
    ASSERT_EQ(truncated.size(), 3u);
    EXPECT_EQ(truncated[2].IP, "203.0.113.0");
    // The address sits in the key as well, so it has to be reduced there too.
    EXPECT_EQ(truncated[2].Key, "old|203.0.113.0:0");
    auto hashed = importWith(kAddressesHashed);
    ASSERT_EQ(hashed.size(), 3u);
    EXPECT_TRUE(IsHashedAddress(hashed[0].IP)) << hashed[0].IP;
    EXPECT_EQ(hashed[0].IP, hashed[1].IP) << "one day's sessions of an address still merge";
    EXPECT_NE(hashed[1].IP, hashed[2].IP) << "but nothing links them to the next day";
    EXPECT_FALSE(FileExists(dir / kAddressKeyFile)) << "the day key of live recording is not touched";
}

TEST(BulkImporter, FlushesByItselfAtTheThreshold) {
    TempDir dir;
    auto store = OpenStore(dir.path());
    Sample s{"x", At("2021-06-30T01:00:00Z")};
    // Pending counts bytes as they will be written, so the line feed adds one to each JSON line.
    // Three equal samples then hit the threshold exactly, which shows that reaching it is enough.
    const int64_t lineLen = static_cast<int64_t>(ToJSONLine(s).size()) + 1;
    BulkImporter imp(*store, 3 * lineLen);
    imp.AddSample(s);
    imp.AddSample(s);
    EXPECT_EQ(imp.Pending(), 2 * lineLen);
    EXPECT_FALSE(FileExists(dir / "samples/2021-06-30.ndjson"));
    imp.AddSample(s);  // reaches the threshold: written before AddSample returns
    EXPECT_EQ(imp.Pending(), 0);
    EXPECT_EQ(Lines(dir / "samples/2021-06-30.ndjson").size(), 3u);
}

TEST(BulkImporter, MissingDirectoryLosesOnlyThoseLines) {
    TempDir dir;
    auto store = OpenStore(dir.path());
    // Taken away after the store is open, so the append of the session has nowhere to go. The
    // importer must not create the directory again, and the sample must still arrive in its own.
    std::filesystem::remove_all(dir / "sessions");
    BulkImporter imp(*store);
    imp.AddSession(Session{.ID = "s", .End = At("2021-03-05T10:00:00Z")});
    imp.AddSample(Sample{"x", At("2021-03-05T10:00:00Z")});
    imp.Close();
    EXPECT_FALSE(FileExists(dir / "sessions"));
    EXPECT_EQ(Lines(dir / "samples/2021-03-05.ndjson").size(), 1u);
}

TEST(DayFileWrites, FailuresAreLoggedWithTheFileAndTheReason) {
    // In UTC the importer's UTC day and the local day of Ingest give the same file names as those
    // blocked below.
    ZoneGuard zone{"UTC"};
    TempDir dir;
    auto store = OpenStore(dir.path());
    ASSERT_TRUE(OpenLogFile(dir / "sonarik.log"));
    // Directories in the way of the day files, so that the appends fail also for root.
    for (const char* f : {"samples/2021-06-30.ndjson", "sessions/2021-06-30.ndjson", "samples/2021-07-01.ndjson"})
        ASSERT_TRUE(MakeDirs(dir / f));
    BulkImporter imp(*store);
    imp.AddSample(Sample{"x", At("2021-06-30T01:00:00Z")});
    imp.AddSample(Sample{"x", At("2021-06-30T02:00:00Z")});
    imp.AddSession(Session{.ID = "s", .Start = At("2021-06-30T01:00:00Z"), .End = At("2021-06-30T02:00:00Z")});
    imp.Flush();
    store->Ingest("x", Sample{"x", At("2021-07-01T01:00:00Z")}, {}, nullptr);
    OpenLogFile("/dev/null");
    auto log = Lines(dir / "sonarik.log");
    ASSERT_EQ(log.size(), 3u);
    // One log line stands for a whole file and gives the number of records lost in it. The / binds
    // before the +, so the reason is simply part of the text joined to dir.
    EXPECT_NE(log[0].find("import: 2 record(s) not written: open " + dir / "samples/2021-06-30.ndjson: Is a directory"),
              std::string::npos) << log[0];
    EXPECT_NE(log[1].find("import: 1 record(s) not written: open " + dir / "sessions/2021-06-30.ndjson"),
              std::string::npos) << log[1];
    EXPECT_NE(log[2].find("day file: record not written: open " + dir / "samples/2021-07-01.ndjson"),
              std::string::npos) << log[2];
}

}  // namespace
}  // namespace sonarik
