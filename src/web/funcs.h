// The page function set handed to every page template (dur, ts, hm,
// flagName, flagImg, player), and the functions behind it for C++ callers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/instant.h"
#include "web/template.h"

namespace sonarik::web {

// Where the program serves its own 20 x 15 PNG flags: kFlagPath + "de.png".
inline constexpr std::string_view kFlagPath = "/flags/20x15/";

// "0s", "59s", "1m 00s", "1h 00m": hours are not capped at a day.
std::string dur(int64_t seconds);
// YYYY-MM-DD HH:MM:SS in the instant's own zone; "" for the zero instant.
std::string ts(const Instant& t);
// HH:MM in the instant's own zone.
std::string hm(const Instant& t);
// "Unknown" for the code ZZ (no country); else the name, else the code, else "—".
std::string flagName(std::string_view code, std::string_view name);
// A lazy flag image for a two-letter code (after trimming, any case) that the
// embedded flag set holds; empty otherwise.
Html flagImg(std::string_view code);
// The player label of a user agent ("VLC", "Browser", "Dalvik", ...).
std::string playerType(std::string_view agent);

// Built once; read-only afterwards.
const FuncMap& PageFuncs();

}  // namespace sonarik::web
