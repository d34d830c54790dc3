// The statistics from the day index against the JSON scan of the same history:
// the page's figures, the CSV rows and the chart's series (against the rule
// worked out here from the day files) must be the same for every selection,
// built or read from the index, before and after the history changes under it
// (an import appending to closed days, a restore replacing them). The zone is
// pinned to one with a clock change inside the history.
#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "analytics/chart_series.h"
#include "store/bulk_importer.h"
#include "support/temp_dir.h"
#include "web/history.h"
#include "web/print.h"
#include "web/stats.h"
#include "web/query.h"
#include "web/tz.h"

namespace sonarik::web {
namespace {

using testing::local;
using testing::query;

const char* const kQueries[] = {
    "",
    "period=1w",
    "period=1w&unique=on",
    "period=1w&stream=s2",
    "period=1w&stream=s3&unique=on",
    "period=1w&stream=nosuch",
    "from=2024-10-26T13:17&to=2024-10-28T09:05",
    "from=2024-10-26T13:17&to=2024-10-28T09:05&unique=on",
    "from=2024-10-27&to=2024-10-27",  // the day the clocks go back: 25 hours
    "from=2024-10-27T02:30&to=2024-10-27T02:45&unique=on",
    "from=2024-10-28T23:00&to=2024-10-29T13:00&stream=s1",
    "from=2024-10-28&to=2024-10-26",
};

std::string rowText(const Session& s) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", s.StreamID, s.IP, s.Country, s.CountryName, s.Region, s.City,
                       s.Agent, FormatRFC3339(s.Start), FormatRFC3339(s.End), s.DurationSec);
}

// The chart's series by its rule, from the day files of the period: per day
// file its step (the lower median of the positive gaps between a stream's
// samples, else fallback), buckets from multiples of the step, each stream's
// last sample in a bucket; a bucket that the next day file begins with again
// takes that day's values; then the buckets' listeners added up per start.
std::map<int64_t, int64_t> seriesByTheRule(const std::string& dir, const std::vector<std::string>& ids,
                                           const Instant& from, const Instant& to, int64_t fallback) {
    const DayFiles files(dir);
    RecordParser parser;
    using Bucket = std::map<std::string, int64_t>;  // stream: listeners
    std::vector<std::map<int64_t, Bucket>> days;
    for (const std::string& path : files.Files(from, to, kSamplesDir)) {
        std::vector<Sample> day;
        files.WalkDay(kSamplesDir, std::filesystem::path(path).stem().string(), [&](std::string_view line) {
            if (auto s = parser.Parse<Sample>(line)) day.push_back(*s);
        });
        std::stable_sort(day.begin(), day.end(), [](const Sample& a, const Sample& b) {
            return std::tie(a.StreamID, a.Time) < std::tie(b.StreamID, b.Time);
        });
        std::vector<int64_t> gaps;
        for (size_t i = 1; i < day.size(); ++i) {
            const int64_t gap = day[i].Time.UnixSeconds() - day[i - 1].Time.UnixSeconds();
            if (day[i].StreamID == day[i - 1].StreamID && gap > 0) gaps.push_back(gap);
        }
        std::sort(gaps.begin(), gaps.end());
        const int64_t step = gaps.empty() ? fallback : gaps[(gaps.size() - 1) / 2];
        std::map<int64_t, Bucket>& buckets = days.emplace_back();
        for (const Sample& x : day) {
            if (x.Time < from || to < x.Time || std::find(ids.begin(), ids.end(), x.StreamID) == ids.end()) continue;
            const int64_t t = x.Time.UnixSeconds();
            buckets[t - ((t % step) + step) % step][x.StreamID] = x.Listeners;  // ascending time: the last stays
        }
    }
    std::map<int64_t, int64_t> sums;
    for (size_t d = 0; d < days.size(); ++d) {
        for (auto& [start, bucket] : days[d]) {
            const bool last = &bucket == &days[d].rbegin()->second;
            if (last && d + 1 < days.size() && !days[d + 1].empty() && start == days[d + 1].begin()->first) {
                for (const auto& [id, n] : bucket) days[d + 1].begin()->second.emplace(id, n);  // the later day wins
                continue;
            }
            for (const auto& [id, n] : bucket) sums[start] += n;
        }
    }
    return sums;
}

std::string seriesText(const std::map<int64_t, int64_t>& sums) {
    std::string out;
    for (const auto& [start, n] : sums) out += fmt::format("{} {}\n", FormatRFC3339(Instant::LocalFromUnix(start)), n);
    return out;
}

std::string seriesText(const std::vector<analytics::ChartPoint>& points) {
    std::string out;
    for (const analytics::ChartPoint& p : points)
        out += fmt::format("{} {}\n", FormatRFC3339(Instant::LocalFromUnix(p.unixSec)), p.listeners);
    return out;
}

class IndexDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::move(*Store::Open(dir_.path()));
        store_->SetClock([this] { return now_; });
        index_ = std::make_unique<analytics::DayIndex>(*store_);
        for (const char* id : {"s1", "s2", "s3"}) ids_.push_back(id);
        writeHistory(dir_.path(), 7);
        // Equal starts in different day files and in one file, for the order of rows.
        Session tie;
        tie.StreamID = "s2";
        tie.IP = "10.9.9.9";
        tie.Start = local(2024, 10, 26, 23, 50);
        for (int i = 0; i < 3; ++i) {
            tie.End = tie.LastSeen = tie.Start.AddSeconds(300 + 600 * i);
            tie.DurationSec = 300 + 600 * i;
            tie.Agent = i == 1 ? "" : "VLC/3.0." + std::to_string(i);
            tie.Country = i == 0 ? "" : "FR";
            tie.CountryName = i == 0 ? "" : "France";
            ASSERT_TRUE(AppendFile(DayFiles(dir_.path()).PathOf(kSessionsDir, DateText(tie.End.Civil())),
                                   ToJSONLine(tie) + "\n"));
        }
        // Listeners on air now: open sessions end at the query's moment.
        std::vector<Listener> ls(2);
        ls[0].Key = ls[0].IP = "10.9.9.1";
        ls[1].Key = ls[1].IP = "10.1.1.1";
        ls[0].Agent = "Lavf/58";
        Sample s;
        s.StreamID = "s1";
        s.Online = true;
        s.Listeners = 2;
        s.Time = now_.AddSeconds(-600);
        store_->Ingest("s1", s, ls, nullptr);
        s.Time = now_.AddSeconds(-300);
        store_->Ingest("s1", s, ls, nullptr);
    }

    void writeHistory(const std::string& dir, uint32_t seed) {
        sonarik::testing::HistoryPlan plan;
        plan.streamIDs = ids_;
        plan.from = local(2024, 10, 25, 0, 0);
        plan.seconds = 4 * 86400 + 14 * 3600;  // up to 14:00 today
        plan.pollSeconds = 120;
        plan.sessionsPerDay = 250;
        plan.seed = seed;
        sonarik::testing::WriteHistory(dir, plan);
    }

    // Every query's answers from the JSON scan and from the index.
    void compareAll(const std::string& when) {
        for (const char* q : kQueries) compare(q, when);
    }

    void compare(const std::string& q, const std::string& when) {
        SCOPED_TRACE(when + ": " + q);
        const sessionSelection sel = selectionOf(*store_, query(q), now_);
        std::vector<std::string> ids = sel.Stream.empty() ? ids_ : std::vector<std::string>{sel.Stream};

        // The JSON scan.
        StatsAggregator jsonAgg(sel.Unique);
        store_->VisitSessions(sel.From, sel.To, sel.Stream, [&](const Session& s) { jsonAgg.Add(s); });
        const sessionStats want = jsonAgg.Finish();
        std::vector<Session> rows = store_->SessionsRange(sel.From, sel.To, sel.Stream);
        if (sel.Unique) rows = mergeByAddress(rows);
        std::string wantRows;
        for (const Session& s : rows) wantRows += rowText(s) + "\n";
        const std::string wantSeries = seriesText(seriesByTheRule(dir_.path(), ids, sel.From, sel.To, 60));

        // The index.
        analytics::PeriodScan scan(*index_, {sel.From, sel.To, sel.Stream}, now_);
        StatsAggregator agg(sel.Unique);
        scan.SessionDays(analytics::SessionTally::kColumns,
                         [&](const analytics::SessionColumns& day) { agg.AddDay(scan, day); });
        const sessionStats got = agg.Finish();
        std::string gotRows;
        sessionsFiltered(*index_, sel, now_, [&](const Session& s) {
            gotRows += rowText(s) + "\n";
            return true;
        });

        EXPECT_EQ(got.Count, want.Count);
        EXPECT_EQ(got.Avg, want.Avg);
        EXPECT_EQ(got.Countries, want.Countries);
        EXPECT_EQ(got.Players, want.Players);
        EXPECT_EQ(got.Buckets, want.Buckets);
        EXPECT_EQ(gotRows, wantRows);
        EXPECT_EQ(seriesText(analytics::SummedSeries(scan, ids, 60)), wantSeries);
        if (q == "period=1w") {
            EXPECT_GT(want.Count, 1000);  // the history is really there
        }
    }

    sonarik::testing::ScopedTZ tz_{"Europe/Berlin"};
    sonarik::testing::TempDir dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<analytics::DayIndex> index_;
    std::vector<std::string> ids_;
    Instant now_ = local(2024, 10, 29, 15, 0);
};

TEST_F(IndexDifferential, SameFiguresRowsAndSeriesAsTheJsonScan) {
    compareAll("index built on demand");
    compareAll("index read");
    EXPECT_GT(index_->Built(), 6);
}

TEST_F(IndexDifferential, ImportedAndRestoredDaysAreReadAfresh) {
    compareAll("before");
    // An import appends records in UTC to the files of UTC dates, closed days included.
    {
        BulkImporter imp(*store_);
        for (int i = 0; i < 300; ++i) {
            Session s;
            s.StreamID = ids_[i % 3];
            s.IP = "172.16.0." + std::to_string(i % 40);
            s.Agent = i % 4 ? "Winamp/5.66" : "";
            s.Start = Instant::FromUnix(local(2024, 10, 26, 20, 0).UnixSeconds() + i * 577);
            s.End = s.LastSeen = s.Start.AddSeconds(60 * (i % 150));
            s.DurationSec = 60 * (i % 150);
            imp.AddSession(s);
            Sample m;
            m.StreamID = ids_[i % 3];
            m.Time = Instant::FromUnix(local(2024, 10, 26, 20, 0).UnixSeconds() + i * 577);
            m.Online = true;
            m.Listeners = i;
            imp.AddSample(m);
        }
        imp.Close();
    }
    compareAll("after an import");

    // A restore replaces the day files with those of another history.
    sonarik::testing::TempDir other;
    {
        auto src = std::move(*Store::Open(other.path()));
        writeHistory(other.path(), 99);
        std::string zip;
        ASSERT_TRUE(src->ExportBackup([&](std::string_view b) { zip += b; return true; }, false, true));
        ASSERT_TRUE(WriteFileAtomic(other / "backup.zip", zip, false));
    }
    ASSERT_TRUE(store_->RestoreBackup(other / "backup.zip", false, true, true));
    compareAll("after a restore");
}

}  // namespace
}  // namespace sonarik::web
