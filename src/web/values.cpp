// Record-to-map conversions for the page templates.
#include "web/values.h"

namespace sonarik::web {

Map ToMap(const Stream& s) {
    return Map{{"ID", s.ID},
               {"StationID", s.StationID},
               {"Name", s.Name},
               {"Type", s.Type},
               {"Host", s.Host},
               {"Port", s.Port},
               {"TLS", s.TLS},
               {"Mount", s.Mount},
               {"SID", s.SID},
               {"AdminUser", s.AdminUser},
               {"AdminPass", s.AdminPass},
               {"Enabled", s.Enabled}};
}

Map ToMap(const Sample& s) {
    return Map{{"StreamID", s.StreamID}, {"Time", s.Time},       {"Online", s.Online},
               {"Listeners", s.Listeners}, {"Peak", s.Peak},     {"Bitrate", s.Bitrate},
               {"Song", s.Song},           {"Err", s.Err}};
}

Map ToMap(const Listener& l) {
    return Map{{"Key", l.Key},         {"IP", l.IP},
               {"Agent", l.Agent},     {"Connected", l.Connected},
               {"Country", l.Country}, {"CountryName", l.CountryName},
               {"Region", l.Region},   {"City", l.City}};
}

Map ToMap(const Session& s) {
    return Map{{"ID", s.ID},
               {"StreamID", s.StreamID},
               {"Key", s.Key},
               {"IP", s.IP},
               {"Agent", s.Agent},
               {"Country", s.Country},
               {"CountryName", s.CountryName},
               {"Region", s.Region},
               {"City", s.City},
               {"Start", s.Start},
               {"LastSeen", s.LastSeen},
               {"End", s.End},
               {"DurationSec", s.DurationSec}};
}

Map ToMap(const countryCount& c) { return Map{{"Code", c.Code}, {"Name", c.Name}, {"Count", c.Count}}; }

}  // namespace sonarik::web
