// Reading, checking and rebuilding the index files (see day_index.h).
#include "analytics/day_index.h"

#include <filesystem>
#include <unordered_set>

#include "analytics/index_builder.h"
#include "analytics/index_file.h"
#include "analytics/runs.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/utf8_path.h"
#include "store/day_files.h"

namespace sonarik::analytics {

DayIndex::DayIndex(const Store& st) : st_(st), dir_(JoinPath(st.Dir(), kIndexDir)) {}

// Named by the store's DayFiles, which removes an index with its day file.
std::string DayIndex::PathOf(Kind kind, int64_t day) const {
    return DayFiles(st_.Dir()).IndexPathOf(IndexDir(kind), DateText(CivilFromDays(day)));
}

int64_t DayIndex::RemoveOrphans(Kind kind, const std::vector<DayFile>& files) {
    namespace fs = std::filesystem;
    std::unordered_set<std::string> kept;
    for (const DayFile& f : files) kept.insert(fs::path(PathOf(kind, f.day)).filename().string());
    std::vector<fs::path> orphans;
    std::error_code ec;
    for (fs::directory_iterator it(Utf8Path(JoinPath(dir_, IndexDir(kind))), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".idx") && !kept.contains(name)) orphans.push_back(it->path());
    }
    int64_t removed = 0;
    for (const fs::path& p : orphans)
        if (fs::remove(p, ec)) ++removed;
    return removed;
}

void DayIndex::Load(const DayFile& f, ColumnSet want, SessionColumns& out) { load(Kind::Sessions, f, want, out); }
void DayIndex::Load(const DayFile& f, ColumnSet want, SampleColumns& out) { load(Kind::Samples, f, want, out); }
void DayIndex::Load(const DayFile& f, ColumnSet want, RunColumns& out) { load(Kind::Plays, f, want, out); }

SessionSpan DayIndex::Span(const DayFile& f) {
    auto stamp = StampOf(f.path);
    if (!stamp) return {};  // the day file went away: no sessions
    if (auto span = ReadIndexSpan(PathOf(Kind::Sessions, f.day), {Kind::Sessions, f.day, *stamp})) return *span;
    SessionColumns cols;
    build(Kind::Sessions, f, *stamp, cols);
    return SpanOf(cols);
}

SessionSpan DayIndex::OpenDaySpan(const DayFile& f) {
    // Stamped before it is read: a line appended meanwhile only widens the
    // span remembered, and the next stamp differs.
    auto stamp = StampOf(f.path);
    if (!stamp) return {};
    {
        std::lock_guard lock(openSpansMu_);
        auto it = openSpans_.find(f.day);
        if (it != openSpans_.end() && it->second.stamp == *stamp) return it->second.span;
    }
    SessionColumns cols;
    ParseDay(st_, f.day, cols);
    const SessionSpan span = SpanOf(cols);
    std::lock_guard lock(openSpansMu_);
    if (openSpans_.size() >= 8) openSpans_.clear();  // the days of the past stay behind
    openSpans_[f.day] = {*stamp, span};
    return span;
}

template <typename Cols>
void DayIndex::load(Kind kind, const DayFile& f, ColumnSet want, Cols& out) {
    auto stamp = StampOf(f.path);
    if (!stamp) {
        out.Clear();  // the day file went away: nothing to read, as for the JSON scan
        return;
    }
    if (ReadIndex(PathOf(kind, f.day), {kind, f.day, *stamp}, want, out)) return;
    build(kind, f, *stamp, out);
}

template <typename Cols>
void DayIndex::build(Kind kind, const DayFile& f, const FileStamp& stamp, Cols& out) {
    std::lock_guard lock(buildMu_);
    // Another thread may have built it meanwhile.
    if (ReadIndex(PathOf(kind, f.day), {kind, f.day, stamp}, kAllColumns, out)) return;
    source(f, stamp, out);
    // A day file that changed while it was read is indexed again next time.
    auto after = StampOf(f.path);
    if (!after || !(*after == stamp)) return;
    const std::string path = PathOf(kind, f.day);
    if (auto made = MakeDirs(JoinPath(dir_, IndexDir(kind))); !made) {
        Logf("day index: {}", made.error().message());
        return;
    }
    if (auto written = WriteIndex(path, {kind, f.day, stamp}, out); !written) {
        Logf("day index: {}", written.error().message());
        return;
    }
    built_ += 1;
}

template <typename Cols>
void DayIndex::source(const DayFile& f, const FileStamp&, Cols& out) {
    ParseDay(st_, f.day, out);
}

// The runs come from the samples' index when it is current, as the background
// builder leaves it before it makes the runs; parsing is ten times slower.
void DayIndex::source(const DayFile& f, const FileStamp& stamp, RunColumns& out) {
    SampleColumns samples;
    if (!ReadIndex(PathOf(Kind::Samples, f.day), {Kind::Samples, f.day, stamp}, kAllColumns, samples))
        ParseDay(st_, f.day, samples);
    RunsOf(samples, out);
}

bool DayIndex::Ensure(Kind kind, const DayFile& f) {
    // Loading checks the index whole and builds it when it fails; the columns
    // keep their memory from one day to the next.
    std::lock_guard lock(scratchMu_);
    const int64_t before = built_.load();
    switch (kind) {
        case Kind::Sessions: Load(f, kAllColumns, sessionScratch_); break;
        case Kind::Samples: Load(f, kAllColumns, sampleScratch_); break;
        case Kind::Plays: Load(f, kAllColumns, runScratch_); break;
    }
    return built_.load() != before;
}

DayIndex::Reading::Reading(DayIndex& index) : index_(index) {
    std::lock_guard lock(index_.readersMu_);
    index_.readers_ += 1;
}

DayIndex::Reading::~Reading() {
    {
        std::lock_guard lock(index_.readersMu_);
        index_.readers_ -= 1;
    }
    index_.readersCv_.notify_all();
}

void DayIndex::WaitWhileReading(std::stop_token stop) {
    std::unique_lock lock(readersMu_);
    readersCv_.wait(lock, stop, [&] { return readers_ == 0; });
}

bool DayIndex::Current(Kind kind, const DayFile& f) const {
    auto stamp = StampOf(f.path);
    if (!stamp) return true;
    const IndexKey key{kind, f.day, *stamp};
    auto readable = [&](auto cols) { return bool(ReadIndex(PathOf(kind, f.day), key, kAllColumns, cols)); };
    switch (kind) {
        case Kind::Sessions: return readable(SessionColumns{});
        case Kind::Samples: return readable(SampleColumns{});
        case Kind::Plays: return readable(RunColumns{});
    }
    return false;
}

}  // namespace sonarik::analytics
