// The texts of an alert. The members of the body follow its kind: a test
// names no stream, and only a stream going down has an error to tell.
#include "alerts/message.h"

#include <fmt/format.h>

#include "base/json_writer.h"

namespace sonarik::alerts {

namespace {

const char* eventName(AlertKind k) {
    switch (k) {
        case AlertKind::Down: return "down";
        case AlertKind::Up: return "up";
        case AlertKind::Test: return "test";
    }
    return "test";
}

// Server messages may hold line breaks; the text is promised to be one line.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

// A person reading the message has no use for the nanoseconds the body keeps.
std::string wholeSeconds(const Instant& t) {
    return FormatRFC3339(Instant::FromUnix(t.UnixSeconds(), 0, t.OffsetSeconds()));
}

}  // namespace

std::string AlertText(const Alert& a) {
    const std::string who = a.station.empty() ? "Sonarik" : a.station;
    switch (a.kind) {
        case AlertKind::Down:
            return oneLine(fmt::format("{}: stream \"{}\" is down since {} ({} failed polls): {}", who, a.streamName,
                                       wholeSeconds(a.since), a.failedPolls, a.error));
        case AlertKind::Up:
            return oneLine(fmt::format("{}: stream \"{}\" is back online (down since {})", who, a.streamName,
                                       wholeSeconds(a.since)));
        case AlertKind::Test: break;
    }
    return oneLine(fmt::format("{}: Sonarik test alert, sent from the configuration page", who));
}

std::string AlertBody(const Alert& a) {
    JsonWriter w;
    w.BeginObject();
    w.Key("event");
    w.String(eventName(a.kind));
    w.Key("station");
    w.String(a.station);
    if (a.kind != AlertKind::Test) {
        w.Key("stream_id");
        w.String(a.streamID);
        w.Key("stream_name");
        w.String(a.streamName);
    }
    if (a.kind == AlertKind::Down) {
        w.Key("error");
        w.String(a.error);
        w.Key("failed_polls");
        w.Int(a.failedPolls);
    }
    if (a.kind != AlertKind::Test) {
        w.Key("since");
        w.String(FormatRFC3339(a.since));
    }
    w.Key("at");
    w.String(FormatRFC3339(a.at));
    w.Key("text");
    w.String(AlertText(a));
    w.EndObject();
    return w.Take();
}

}  // namespace sonarik::alerts
