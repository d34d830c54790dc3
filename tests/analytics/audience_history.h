// A history small enough to work out every audience figure by hand, in
// Europe/Berlin winter time (+01:00), with the store's clock at "now",
// 2024-03-06 12:00. Streams "s1" and "s2" are configured as "Main" and
// "Second"; "old" was deleted but its session stays in the history.
//
// Sessions (start, length, stream, address, agent, place):
//   A 03-04 23:30 3600 s  s1  10.0.0.1 VLC/3.0     Munich, Bavaria, Germany
//   B 03-05 10:00 1200 s  s1  10.0.0.1 Chrome/120  Munich, Bavaria, Germany
//   C 03-05 23:50 1200 s  s1  10.0.0.1 VLC/3.0     Berlin, Berlin, Germany
//   D 03-05 06:00 1800 s  s2  10.0.0.2 VLC/3.0     Vienna, (no region), Austria
//   E 03-05 08:00   30 s  s2  10.0.0.3 Lavf/58     Paris, Ile-de-France, France
//   F 03-06 11:00 open    s2  10.0.0.4 VLC/3.0     (no place; 3600 s at now)
//   G 03-03 13:00  600 s  s1  10.0.0.5 (no agent)  United States only
//   H 03-03 11:00 5400 s  s2  10.0.0.6 VLC/3.0     Zurich, Zurich, Switzerland
//   I 03-05 15:00  300 s  old 10.0.0.7 Lavf/58     (no place)
// Samples (listeners): s1 03-04 20:00 50; 03-05 10:00:00 3, 10:00:30 5,
// 23:59:30 5. s2 03-05 10:00:00 4, 10:00:30 1, 23:59:30 2; 03-06 12:00 1
// (the poll that sees F).
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "model/json.h"
#include "store/store.h"
#include "web/query.h"

namespace sonarik::testing {

inline Instant audienceNow() { return local(2024, 3, 6, 12, 0); }

inline void writeAudienceHistory(Store& st) {
    const DayFiles files(st.Dir());
    auto append = [&](const char* kind, const Instant& day, const std::string& line) {
        ASSERT_TRUE(AppendFile(files.PathOf(kind, DateText(day.Civil())), line + "\n"));
    };
    struct Row {
        Instant start;
        int64_t sec;
        const char *stream, *ip, *agent, *country, *countryName, *region, *city;
    };
    const Row rows[] = {
        {local(2024, 3, 4, 23, 30), 3600, "s1", "10.0.0.1", "VLC/3.0", "DE", "Germany", "Bavaria", "Munich"},
        {local(2024, 3, 5, 10, 0), 1200, "s1", "10.0.0.1", "Chrome/120", "DE", "Germany", "Bavaria", "Munich"},
        {local(2024, 3, 5, 23, 50), 1200, "s1", "10.0.0.1", "VLC/3.0", "DE", "Germany", "Berlin", "Berlin"},
        {local(2024, 3, 5, 6, 0), 1800, "s2", "10.0.0.2", "VLC/3.0", "AT", "Austria", "", "Vienna"},
        {local(2024, 3, 5, 8, 0), 30, "s2", "10.0.0.3", "Lavf/58", "FR", "France", "Ile-de-France", "Paris"},
        {local(2024, 3, 3, 13, 0), 600, "s1", "10.0.0.5", "", "US", "United States", "", ""},
        {local(2024, 3, 3, 11, 0), 5400, "s2", "10.0.0.6", "VLC/3.0", "CH", "Switzerland", "Zurich", "Zurich"},
        {local(2024, 3, 5, 15, 0), 300, "old", "10.0.0.7", "Lavf/58", "", "", "", ""},
    };
    int n = 0;
    for (const Row& r : rows) {
        Session s;
        s.ID = "a" + std::to_string(++n);
        s.StreamID = r.stream;
        s.IP = r.ip;
        s.Key = s.IP + ":1";
        s.Agent = r.agent;
        s.Country = r.country;
        s.CountryName = r.countryName;
        s.Region = r.region;
        s.City = r.city;
        s.Start = r.start;
        s.End = s.LastSeen = r.start.AddSeconds(r.sec);
        s.DurationSec = r.sec;
        append(kSessionsDir, s.End, ToJSONLine(s));
    }
    struct Point {
        const char* stream;
        Instant at;
        int64_t listeners;
    };
    const Point points[] = {
        {"s1", local(2024, 3, 4, 20, 0), 50},
        {"s1", local(2024, 3, 5, 10, 0), 3},
        {"s2", local(2024, 3, 5, 10, 0), 4},
        {"s1", local(2024, 3, 5, 10, 0).AddSeconds(30), 5},
        {"s2", local(2024, 3, 5, 10, 0).AddSeconds(30), 1},
        {"s1", local(2024, 3, 5, 23, 59).AddSeconds(30), 5},
        {"s2", local(2024, 3, 5, 23, 59).AddSeconds(30), 2},
    };
    for (const Point& p : points) {
        Sample s;
        s.StreamID = p.stream;
        s.Time = p.at;
        s.Online = true;
        s.Listeners = p.listeners;
        append(kSamplesDir, p.at, ToJSONLine(s));
    }
    for (const char* id : {"s1", "s2"}) {
        Stream s;
        s.ID = id;
        s.Name = id == std::string("s1") ? "Main" : "Second";
        s.Host = "127.0.0.1";
        s.Port = 9;
        ASSERT_TRUE(st.SaveStream(s).second);
    }
    // F: on air for an hour at the poll of now.
    Listener l;
    l.Key = "f";
    l.IP = "10.0.0.4";
    l.Agent = "VLC/3.0";
    l.Connected = 3600;
    Sample poll;
    poll.StreamID = "s2";
    poll.Time = audienceNow();
    poll.Online = true;
    poll.Listeners = 1;
    st.Ingest("s2", poll, {l}, nullptr);
}

}  // namespace sonarik::testing
