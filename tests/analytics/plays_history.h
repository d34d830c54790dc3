// A small history of song titles for the plays, checkable by hand: two
// streams polled every 60 seconds around the midnight between 2024-05-01 and
// 2024-05-02 (local time), with song changes, a change at an offline sample,
// a return with the same song, an empty song and a title without artist. The
// second day's lines are not in time order, as an import may leave them.
//
//   stream a                          stream b
//   23:50:00  2 "A1 - One"            23:50:30 10 "B1 - Long"
//   23:51:00  4 "A1 - One"
//   23:52:00  3 "A2 - Two"
//   23:53:00  offline "A2 - Two"
//   23:54:00  5 "A2 - Two"
//   23:55:00  1 ""
//   23:56:00  2 "Solo Title"
//   23:59:00  7 "Solo Title"          23:58:30 12 "B1 - Long"
//   00:01:00  6 "Solo Title"
//   00:02:00  1 "A3 - Three - Remix"  00:02:00  8 "B2 - Next"
//   00:03:00  2 "A3 - Three - Remix"  00:02:30 offline ""
#pragma once

#include <string>
#include <vector>

#include "base/files.h"
#include "base/instant.h"
#include "model/json.h"
#include "store/store.h"

namespace sonarik::testing {

inline constexpr int64_t kPlaysPollStep = 60;

// A local time on the first (day 1) or second (day 2) day of the history.
inline Instant PlaysAt(int day, int hour, int minute, int second = 0) {
    return Instant::FromLocalCivil({2024, 5, day, hour, minute, second});
}

inline void WritePlaysHistory(const std::string& dir, const std::string& a, const std::string& b) {
    struct Line {
        const std::string& stream;
        Instant at;
        bool online;
        int64_t listeners;
        const char* song;
    };
    const std::vector<Line> lines = {
        {a, PlaysAt(1, 23, 50), true, 2, "A1 - One"},
        {b, PlaysAt(1, 23, 50, 30), true, 10, "B1 - Long"},
        {a, PlaysAt(1, 23, 51), true, 4, "A1 - One"},
        {a, PlaysAt(1, 23, 52), true, 3, "A2 - Two"},
        {a, PlaysAt(1, 23, 53), false, 0, "A2 - Two"},
        {a, PlaysAt(1, 23, 54), true, 5, "A2 - Two"},
        {a, PlaysAt(1, 23, 55), true, 1, ""},
        {a, PlaysAt(1, 23, 56), true, 2, "Solo Title"},
        {b, PlaysAt(1, 23, 58, 30), true, 12, "B1 - Long"},
        {a, PlaysAt(1, 23, 59), true, 7, "Solo Title"},
        {a, PlaysAt(2, 0, 1), true, 6, "Solo Title"},
        {a, PlaysAt(2, 0, 2), true, 1, "A3 - Three - Remix"},
        {a, PlaysAt(2, 0, 3), true, 2, "A3 - Three - Remix"},
        {b, PlaysAt(2, 0, 2), true, 8, "B2 - Next"},
        {b, PlaysAt(2, 0, 2, 30), false, 0, ""},
    };
    for (const Line& l : lines) {
        Sample s;
        s.StreamID = l.stream;
        s.Time = l.at;
        s.Online = l.online;
        s.Listeners = l.listeners;
        s.Bitrate = 128;
        s.Song = l.song;
        if (!l.online) s.Err = "connect: Connection refused";
        (void)AppendFile(JoinPath(JoinPath(dir, kSamplesDir), DateText(l.at.Civil()) + ".ndjson"), ToJSONLine(s) + "\n");
    }
}

}  // namespace sonarik::testing
