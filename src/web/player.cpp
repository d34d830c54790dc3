// The player label of a user agent: known players by a text they carry,
// other browsers as "Browser", anything else by the first word of its agent.
#include <array>
#include <utility>

#include "web/funcs.h"
#include "base/text.h"

namespace sonarik::web {

namespace {

// First match wins, so the order matters ("applecoremedia" before "coremedia").
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kPlayers = {{
    {"vlc", "VLC"},
    {"winamp", "Winamp"},
    {"foobar", "foobar2000"},
    {"itunes", "iTunes"},
    {"applecoremedia", "Apple/iOS"},
    {"coremedia", "Apple/iOS"},
    {"nsplayer", "Windows Media Player"},
    {"wmplayer", "Windows Media Player"},
    {"windows-media-player", "Windows Media Player"},
    {"mpv", "mpv"},
    {"kodi", "Kodi"},
    {"xbmc", "Kodi"},
    {"bass", "BASS"},
    {"mpd", "MPD"},
    {"sonos", "Sonos"},
    {"roku", "Roku"},
    {"alexa", "Alexa"},
    {"echo", "Alexa"},
    {"lavf", "FFmpeg"},
    {"ffmpeg", "FFmpeg"},
    {"liquidsoap", "Relay"},
    {"icecast", "Relay"},
    {"streamurl", "StreamUrl"},
    {"audials", "Audials"},
    {"edg", "Edge"},
    {"chrome", "Chrome"},
    {"firefox", "Firefox"},
    {"safari", "Safari"},
}};

constexpr size_t kMaxLabel = 24;

}  // namespace

std::string playerType(std::string_view agent) {
    std::string_view s = TrimSpace(agent);
    if (s.empty()) return "—";
    // A parenthesised platform comment after the product says nothing about the player.
    if (size_t paren = s.find('('); paren != std::string_view::npos && paren > 0) s = TrimSpace(s.substr(0, paren));
    const std::string lower = LowerASCII(s);
    for (const auto& [needle, label] : kPlayers)
        if (lower.find(needle) != std::string::npos) return std::string(label);
    if (lower.find("mozilla") != std::string::npos) return "Browser";
    if (size_t slash = s.find('/'); slash != std::string_view::npos && slash > 0) return std::string(s.substr(0, slash));
    if (size_t space = s.find(' '); space != std::string_view::npos && space > 0) return std::string(s.substr(0, space));
    return std::string(s.substr(0, kMaxLabel));
}

}  // namespace sonarik::web
