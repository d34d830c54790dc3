// The statistics from the day index against a plain reading of the same day
// files: the page's figures, the CSV rows, the reports' session figures and
// the chart's series (against the rule worked out here from the day files)
// must be those of every session that overlaps the period by more than 0 s,
// wherever it is filed, for every selection, built or read from the index, on
// the page's functions and through the routes of sessions.csv, report.csv and
// the API, before and after the history changes under it (an import appending
// to closed days, a restore replacing them). The history holds sessions longer
// than a day, sessions filed days after a period's end and sessions that only
// touch a period's edge; the zone is pinned to one with a clock change inside
// the history.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "analytics/audience.h"
#include "analytics/chart_series.h"
#include "analytics/plain_figures.h"
#include "store/bulk_importer.h"
#include "support/temp_dir.h"
#include "web/history.h"
#include "web/csv.h"
#include "web/print.h"
#include "web/server.h"
#include "web/session_lists.h"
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
    // The long sessions: filed one to four days after these periods end.
    "from=2024-10-25T21:00&to=2024-10-25T22:00",
    "from=2024-10-25T21:00&to=2024-10-25T22:00&unique=on",
    "from=2024-10-26T06:00&to=2024-10-26T07:00&stream=s3",
    // Periods that the edge sessions only touch: one ends at from, one starts at to.
    "from=2024-10-26T10:30&to=2024-10-26T10:45&stream=s2",
    "from=2024-10-26T10:00&to=2024-10-26T10:30&stream=s2",
};

// Sessions that a walk over the period's own days misses or miscounts: longer
// than a day, filed days after the periods above, or only touching them.
// Made once the zone is pinned.
struct Planted {
    const char* stream;
    Instant start, end;
};
std::vector<Planted> planted() {
    return {
        {"s1", local(2024, 10, 25, 21, 30), local(2024, 10, 28, 5, 0)},   // three days; none between starts before 22:00
        {"s3", local(2024, 10, 25, 23, 0), local(2024, 10, 29, 9, 0)},    // into today's file
        {"s3", local(2024, 10, 26, 6, 30), local(2024, 10, 27, 6, 30)},   // a whole day, across the clock change
        {"s2", local(2024, 10, 26, 10, 0), local(2024, 10, 26, 10, 30)},  // ends where a period starts
        {"s2", local(2024, 10, 26, 10, 45), local(2024, 10, 26, 11, 0)},  // starts where a period ends
    };
}

// Every session of the history that overlaps [from, to] by more than 0 s, in
// the page's order: every day file in date order, line by line, then the open
// sessions, sorted stably by start.
std::vector<Session> plainSessions(const Store& st, const sessionSelection& sel) {
    if (sel.To < sel.From) return {};  // a reversed period holds no second
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(st.Dir()) / kSessionsDir))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    auto wanted = [&](const Session& s) {
        return (sel.Stream.empty() || s.StreamID == sel.Stream) && s.Start < sel.To && sel.From < s.End;
    };
    std::vector<Session> out;
    RecordParser parser;
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (auto s = parser.Parse<Session>(line); s && wanted(*s)) out.push_back(*s);
    }
    st.VisitOpenSessions(sel.From, sel.To, sel.Stream, [&](Session& s) {
        if (wanted(s)) out.push_back(s);
    });
    std::stable_sort(out.begin(), out.end(), [](const Session& a, const Session& b) { return a.Start < b.Start; });
    return out;
}

// The reports' session figures of the station by their definitions: the
// qualified sessions, their listening time inside the period, and the
// distinct (address, agent) pairs.
struct PlainAudience {
    int64_t sessions = 0, listeningNsec = 0;
    size_t cume = 0;
};
PlainAudience plainAudience(const std::vector<Session>& sessions, const sessionSelection& sel, int64_t minSec) {
    PlainAudience out;
    std::set<std::pair<std::string, std::string>> listeners;
    for (const Session& s : sessions) {
        if (s.DurationSec < minSec) continue;
        out.sessions += 1;
        out.listeningNsec += NanosBetween(std::max(s.Start, sel.From), std::min(s.End, sel.To));
        listeners.emplace(s.IP, s.Agent);
    }
    out.cume = listeners.size();
    return out;
}

std::string audienceText(int64_t sessions, int64_t listeningNsec, size_t cume) {
    return fmt::format("sessions {} listening {} ns cume {}", sessions, listeningNsec, cume);
}

// The station's sessions, TLH and CUME in the row "ALL" of report.csv.
std::string stationOfReportCSV(const std::string& csv) {
    auto fields = [](std::string_view line) {
        std::vector<std::string> out(1);
        for (char c : line) {
            if (c == ',') out.emplace_back();
            else out.back().push_back(c);
        }
        return out;
    };
    const std::vector<std::string> header = fields(csv.substr(0, csv.find('\n')));
    const size_t all = csv.rfind("\nALL,");
    if (all == std::string::npos) return "no row ALL in " + csv;
    const std::vector<std::string> station = fields(std::string_view(csv).substr(all + 1, csv.size() - all - 2));
    std::string out;
    for (const char* name : {"sessions", "tlh_hours", "cume"}) {
        const size_t k = std::find(header.begin(), header.end(), name) - header.begin();
        out += fmt::format("{} {} ", name, k < station.size() ? station[k] : "?");
    }
    return out;
}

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
        const int64_t dayStep = testing::plain::stepOf(day);
        const int64_t step = dayStep > 0 ? dayStep : fallback;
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
        server_ = Server::New(*store_, nullptr);
        server_->SetClock([this] { return now_; });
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
        for (const Planted& p : planted()) {
            Session s;
            s.StreamID = p.stream;
            s.IP = "10.8.8.8";
            s.Agent = "VLC/3.0.20";
            s.Country = "AT";
            s.CountryName = "Austria";
            s.Start = p.start;
            s.End = s.LastSeen = p.end;
            s.DurationSec = SecondsBetween(p.start, p.end);
            ASSERT_TRUE(AppendFile(DayFiles(dir_.path()).PathOf(kSessionsDir, DateText(s.End.Civil())),
                                   ToJSONLine(s) + "\n"));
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

    // The backup of another installation in dir that recorded the history of seed.
    std::string backupOfHistory(const sonarik::testing::TempDir& dir, uint32_t seed) {
        auto src = std::move(*Store::Open(dir.path()));
        writeHistory(dir.path(), seed);
        std::string zip;
        EXPECT_TRUE(src->ExportBackup([&](std::string_view b) { zip += b; return true; }, false, true));
        EXPECT_TRUE(WriteFileAtomic(dir / "backup.zip", zip, false));
        return dir / "backup.zip";
    }

    // Every query's answers from the JSON scan and from the index.
    void compareAll(const std::string& when) {
        for (const char* q : kQueries) compare(q, when);
    }

    void compare(const std::string& q, const std::string& when) {
        SCOPED_TRACE(when + ": " + q);
        const sessionSelection sel = selectionOf(*store_, query(q), now_);
        std::vector<std::string> ids = sel.Stream.empty() ? ids_ : std::vector<std::string>{sel.Stream};

        // The plain reading.
        const std::vector<Session> sessions = plainSessions(*store_, sel);
        const std::vector<Session> rows = sel.Unique ? mergeByAddress(sessions) : sessions;
        StatsAggregator plainAgg(sel.Unique);
        for (const Session& s : sessions) plainAgg.Add(s);
        const sessionStats want = plainAgg.Finish();
        std::string wantRows;
        for (const Session& s : rows) wantRows += rowText(s) + "\n";
        const std::string wantSeries = seriesText(seriesByTheRule(dir_.path(), ids, sel.From, sel.To, 60));
        const PlainAudience audience = plainAudience(sessions, sel, kMinSessionSecDefault);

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
        const analytics::AudienceFigures station = analytics::Audience(scan, ids, kMinSessionSecDefault, 60).station;
        EXPECT_EQ(audienceText(station.sessions, station.listeningNsec, static_cast<size_t>(station.cume)),
                  audienceText(audience.sessions, audience.listeningNsec, audience.cume));
        if (q == "period=1w") {
            EXPECT_GT(want.Count, 1000);  // the history is really there
        }

        // The same rule through the routes.
        const auto [csvStatus, csv] = serve("/export/sessions.csv", q);
        const auto [apiStatus, api] = serve("/api/v1/stats", q);
        const auto [reportStatus, report] = serve("/export/report.csv", q);
        if (reversedPeriod(sel)) {
            EXPECT_EQ(csvStatus, 400);
            EXPECT_EQ(apiStatus, 400);
            EXPECT_EQ(reportStatus, 400);
            return;
        }
        EXPECT_EQ(csv, sessionsCSV(rows));
        EXPECT_NE(api.find(fmt::format("\"count\":{},\"avg_sec\":{},", want.Count, want.Avg)), std::string::npos) << api;
        EXPECT_EQ(stationOfReportCSV(report),
                  fmt::format("sessions {} tlh_hours {:.3f} cume {} ", audience.sessions,
                              static_cast<double>(audience.listeningNsec) / 3.6e12, audience.cume));
    }

    // The front's answer to a GET of path?q, its streamed body read whole.
    std::pair<int, std::string> serve(const std::string& path, const std::string& q) {
        return testing::serveGet(*server_, path, q);
    }

    sonarik::testing::ScopedTZ tz_{"Europe/Berlin"};
    sonarik::testing::TempDir dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<analytics::DayIndex> index_;
    std::unique_ptr<Server> server_;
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
    sonarik::testing::TempDir other, third;
    ASSERT_TRUE(store_->RestoreBackup(backupOfHistory(other, 99), false, true, true));
    compareAll("after a restore");

    // A merging restore adds the sessions of a third history to the same days.
    const auto before = store_->SessionsRange(local(2024, 10, 25, 0, 0), now_, "").size();
    ASSERT_TRUE(store_->RestoreBackup(backupOfHistory(third, 7), false, true, false));
    ASSERT_GT(store_->SessionsRange(local(2024, 10, 25, 0, 0), now_, "").size(), before);
    compareAll("after a merging restore");
}

}  // namespace
}  // namespace sonarik::web
