// Parsing day files into columns (see index_builder.h).
#include "analytics/index_builder.h"

#include "analytics/poll_step.h"
#include "model/json.h"

namespace sonarik::analytics {

namespace {

// About the shortest line the program writes of each kind (every key, empty
// values): reserving the rows a day file can hold spares the columns their
// regrowth, and memory reserved but never filled costs nothing.
constexpr int64_t kShortestLine[] = {0, 200, 60};

template <typename Record, typename Cols>
void parseDay(const Store& st, Kind kind, int64_t day, Cols& out) {
    out.Clear();
    if (auto stamp = StampOf(DayFilePath(st, kind, day)))
        out.Reserve(static_cast<size_t>(stamp->size / kShortestLine[static_cast<size_t>(kind)]));
    TextsBuilder texts(out.texts);
    RecordParser parser;
    ForEachLineOfDay(st, kind, day, [&](std::string_view line) {
        auto r = parser.Parse<Record>(line);
        if (r) out.Append(*r, texts);
    });
}

}  // namespace

void ParseDay(const Store& st, int64_t day, SessionColumns& out) {
    parseDay<Session>(st, Kind::Sessions, day, out);
    out.SortByStart();
}

void ParseDay(const Store& st, int64_t day, SampleColumns& out) {
    parseDay<Sample>(st, Kind::Samples, day, out);
    out.step.assign(1, DayStep(out));
}

void ColumnsOf(const std::vector<Session>& sessions, SessionColumns& out) {
    out.Clear();
    TextsBuilder texts(out.texts);
    for (const Session& s : sessions) out.Append(s, texts);
    out.SortByStart();
}

}  // namespace sonarik::analytics
