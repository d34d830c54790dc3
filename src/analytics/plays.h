// Plays: what each stream played and to how many, read from the song title
// and the listener count of its samples. Per stream in time order, a play
// begins at an online sample with a song that differs from the song of the
// stream's previous sample, or that follows an offline one (the stream came
// back); it ends at the next sample that begins another play, at an offline
// sample or at one with an empty song (nothing known is playing then), or at
// the stream's last sample of the period, which still belongs to it.
//
// Only the period's samples count: a song already playing at the period's
// start is a play from the first sample of the period on, as the listening
// hours of the period count no sample before it. Each sample stands for the
// time to its stream's next one, at most twice its day's step (poll_step.h);
// the last sample of the period for no longer than to the period's end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/period_scan.h"

namespace sonarik::analytics {

struct Play {
    Instant start, end;  // end: the sample that ended it, or its own last sample
    std::string streamID, artist, title;
    int64_t listenersAtStart = 0, peakListeners = 0;
    int64_t listenerSeconds = 0;  // listeners x the time each sample stands for; hours = / 3600
    int64_t performances = 0;     // qualified sessions that received some part of it (performances.h)
};

// The plays of the scan's period and stream ascending by start (equal starts
// in the order of the samples); fn returns false to stop. Holds the open play
// of each stream and the finished plays that started after the oldest open
// one: a handful while songs change every few minutes. When one stream keeps
// one title for long while the others change theirs, and maxWaiting plays
// wait for it, the walk reads on to where that play ends. pollStep counts
// for a day whose samples give no step; sessions of at least minSessionSec
// seconds are performances, read along with the walk (performances.h).
void PlaysInOrder(PeriodScan& scan, int64_t pollStep, int64_t minSessionSec,
                  const std::function<bool(const Play&)>& fn, size_t maxWaiting = 4096);

struct SongHours {
    std::string artist, title;
    int64_t plays = 0, listenerSeconds = 0, performances = 0;
};
// Plays and listening seconds per song, fed one play at a time; holds one
// entry per distinct song.
class SongTally {
public:
    void Add(const Play& p);
    // By listening hours descending, then artist and title ascending; at most n.
    std::vector<SongHours> Top(size_t n) const;

private:
    std::map<std::pair<std::string, std::string>, SongHours> songs_;
};

struct PlaysSummary {
    std::vector<SongHours> top;  // by listening hours descending, then artist and title ascending
    std::vector<Play> newest;    // newest first
};
// One pass over the plays; holds one entry per distinct song.
PlaysSummary SummarisePlays(PeriodScan& scan, int64_t pollStep, int64_t minSessionSec, size_t top, size_t newest);

// "Artist - Title" split at the first " - ", " – " (en dash) or " — " (em
// dash); the title alone (empty artist) when there is none.
std::pair<std::string_view, std::string_view> SplitSong(std::string_view song);

}  // namespace sonarik::analytics
