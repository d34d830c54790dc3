// A generated history for the benchmarks of the index and the pages read
// from it: a store with its streams, a year of day files written once into a
// folder that can be kept between runs, every closed day indexed, and the web
// front serving it over real HTTP.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <unistd.h>

#include "analytics/day_index.h"
#include "support/best_of.h"
#include "web/history.h"
#include "web/http_server.h"
#include "web/server.h"

namespace sonarik::testing {

struct BenchOptions {
    int64_t days = 365, sessionsPerDay = 20000;
    size_t streams = 1;
    bool lastKeepsTitle = false;  // see HistoryPlan
    std::string dir;              // kept and reused when given; a fresh temporary folder otherwise

    // --days N, --sessions-per-day N, --dir DIR.
    static BenchOptions Parse(int argc, char** argv, BenchOptions defaults) {
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string k = argv[i];
            if (k == "--days") defaults.days = std::atoll(argv[i + 1]);
            else if (k == "--sessions-per-day") defaults.sessionsPerDay = std::atoll(argv[i + 1]);
            else if (k == "--dir") defaults.dir = argv[i + 1];
        }
        return defaults;
    }
};

class BenchHistory {
public:
    explicit BenchHistory(BenchOptions opt) : opt_(std::move(opt)), now_(Instant::Now()) {
        ownDir_ = opt_.dir.empty();
        if (ownDir_)
            opt_.dir = (std::filesystem::temp_directory_path() / ("sonarik-bench-" + std::to_string(getpid()))).string();
        const bool reuse = !ownDir_ && std::filesystem::exists(JoinPath(opt_.dir, "sessions"));
        store_ = std::move(*Store::Open(opt_.dir));
        for (const Stream& s : store_->Streams()) ids_.push_back(s.ID);
        while (ids_.size() < opt_.streams) {
            Stream st;
            st.Name = ids_.empty() ? "Main" : "Stream " + std::to_string(ids_.size() + 1);
            st.Type = "icecast";
            st.StationID = store_->PrimaryStation().ID;
            st.Enabled = true;
            ids_.push_back(store_->SaveStream(st).first.ID);
        }
        ids_.resize(opt_.streams);
        if (!reuse) write();
    }
    ~BenchHistory() {
        store_.reset();
        if (ownDir_) std::filesystem::remove_all(opt_.dir);
    }

    Store& store() { return *store_; }
    const std::vector<std::string>& streamIDs() const { return ids_; }
    const Instant& now() const { return now_; }
    const BenchOptions& options() const { return opt_; }

    // Builds the index of every closed day, as the background builder leaves them.
    void IndexClosedDays(analytics::DayIndex& index) {
        const CivilTime today = now_.Civil();
        const int64_t todayNum = DaysFromCivil(today.year, today.month, today.day);
        const auto t = BenchClock::now();
        int64_t built = 0;
        for (analytics::Kind kind : {analytics::Kind::Sessions, analytics::Kind::Samples, analytics::Kind::Plays})
            for (const analytics::DayFile& f : analytics::AllDayFiles(*store_, kind))
                if (f.day < todayNum) built += index.Ensure(kind, f);
        std::printf("indexed %lld day files in %.1f s\n", static_cast<long long>(built), Seconds(BenchClock::now() - t));
    }

private:
    void write() {
        const auto t = BenchClock::now();
        HistoryPlan plan;
        plan.streamIDs = ids_;
        plan.from = now_.AddSeconds(-opt_.days * 86400 + 60).InLocal();
        plan.seconds = opt_.days * 86400 - 120;
        plan.pollSeconds = 30;
        plan.sessionsPerDay = opt_.sessionsPerDay;
        plan.lastKeepsTitle = opt_.lastKeepsTitle;
        WriteHistory(opt_.dir, plan);
        std::printf("history: %lld days, %lld sessions/day, %zu stream(s) polled every 30 s, written in %.1f s (%s)\n",
                    static_cast<long long>(opt_.days), static_cast<long long>(opt_.sessionsPerDay), ids_.size(),
                    Seconds(BenchClock::now() - t), opt_.dir.c_str());
    }

    BenchOptions opt_;
    Instant now_;
    bool ownDir_ = false;
    std::unique_ptr<Store> store_;
    std::vector<std::string> ids_;
};

// The web front over the store on a local port, and a client that fetches
// whole answers from it (a failed fetch ends the benchmark).
class BenchFront {
public:
    explicit BenchFront(Store& st) : front_(web::Server::New(st, nullptr)), http_(*front_) {
        if (!http_.Bind("127.0.0.1:0")) std::exit(1);
        serving_ = std::thread([this] { (void)http_.Serve(); });
        cli_ = std::make_unique<httplib::Client>("127.0.0.1", http_.Port());
        cli_->set_read_timeout(600, 0);
    }
    ~BenchFront() {
        http_.Shutdown(std::chrono::seconds(3));
        serving_.join();
    }

    web::Server& Server() { return *front_; }
    int Port() const { return http_.Port(); }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(http_.Port()); }

    std::string Get(const std::string& path) {
        auto res = cli_->Get(path);
        if (!res || res->status != 200) {
            std::fprintf(stderr, "GET %s failed\n", path.c_str());
            std::exit(1);
        }
        return std::move(res->body);
    }

private:
    std::unique_ptr<web::Server> front_;
    web::HttpServer http_;
    std::thread serving_;
    std::unique_ptr<httplib::Client> cli_;
};

}  // namespace sonarik::testing
