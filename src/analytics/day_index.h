// DayIndex: the index files of the closed days, kept in index/sessions and
// index/samples of the data directory. Every read checks the file against its
// day file and rebuilds it from the JSON when it is missing, damaged, of
// another version, foreign or stale; a day that cannot be indexed is read
// from its JSON. Safe to use from several threads: builds run one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include "analytics/columns.h"
#include "analytics/day_source.h"
#include "store/store.h"

namespace sonarik::analytics {

class DayIndex {
public:
    explicit DayIndex(const Store& st);

    const Store& store() const { return st_; }

    // The columns of want of the day file f (a closed day), from its index,
    // (re)built first when needed. out reuses its memory from call to call.
    void Load(const DayFile& f, ColumnSet want, SessionColumns& out);
    void Load(const DayFile& f, ColumnSet want, SampleColumns& out);
    // f is the samples' day file.
    void Load(const DayFile& f, ColumnSet want, RunColumns& out);
    // The span of the sessions of the day file f (a closed day) from the
    // header of its index alone, (re)built first when needed.
    SessionSpan Span(const DayFile& f);
    // The same of a day without an index (today), from its JSON; remembered
    // while the file keeps its size and modification time.
    SessionSpan OpenDaySpan(const DayFile& f);

    // Builds the index of f when it is not current; true when it was built
    // (by this call or by a page at the same time).
    bool Ensure(Kind kind, const DayFile& f);
    // Whether f has a current, undamaged index.
    bool Current(Kind kind, const DayFile& f) const;

    std::string PathOf(Kind kind, int64_t day) const;
    // Removes the index files of kind whose day file is not among files: what
    // a restore or a day file deleted by hand leaves behind. Returns how many.
    int64_t RemoveOrphans(Kind kind, const std::vector<DayFile>& files);

    // Pages mark their reading, so that background building waits for them.
    class Reading {
    public:
        explicit Reading(DayIndex& index);
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        DayIndex& index_;
    };
    // Returns when no page reads (or at once when stopped).
    void WaitWhileReading(std::stop_token stop);
    // Index files written since start.
    int64_t Built() const { return built_.load(); }

private:
    template <typename Cols>
    void load(Kind kind, const DayFile& f, ColumnSet want, Cols& out);
    template <typename Cols>
    void build(Kind kind, const DayFile& f, const FileStamp& stamp, Cols& out);
    // What the index of f is made from.
    template <typename Cols>
    void source(const DayFile& f, const FileStamp& stamp, Cols& out);
    void source(const DayFile& f, const FileStamp& stamp, RunColumns& out);

    const Store& st_;
    std::string dir_;
    std::mutex buildMu_;  // one writer per temporary file name
    std::mutex scratchMu_;
    SessionColumns sessionScratch_;  // Ensure's, under scratchMu_
    SampleColumns sampleScratch_;
    RunColumns runScratch_;
    std::atomic<int64_t> built_{0};
    struct KnownSpan {
        FileStamp stamp;
        SessionSpan span;
    };
    std::mutex openSpansMu_;
    std::map<int64_t, KnownSpan> openSpans_;  // by day
    std::mutex readersMu_;
    std::condition_variable_any readersCv_;
    int64_t readers_ = 0;
};

}  // namespace sonarik::analytics
