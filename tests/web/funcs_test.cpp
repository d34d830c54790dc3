// The page functions: dur, ts, hm, flagName, flagImg and the player label.
#include "web/funcs.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

// Compares the exact text the page functions return for fixed inputs, mostly from tables of cases.
// The tests share no state and need no server or store, so each can be changed alone.
TEST(Dur, WholeSecondsAsHoursMinutesSeconds) {
    struct Case {
        int64_t in;
        const char* want;
    };
    // Negative lengths count as zero. From a minute on the smaller unit has two digits, and from
    // an hour on the seconds are dropped: 3661 gives 1h 01m. Hours never turn into days, so 86400
    // stays 24h 00m.
    const Case cases[] = {{0, "0s"},        {-5, "0s"},         {59, "59s"},         {60, "1m 00s"},
                          {61, "1m 01s"},   {3599, "59m 59s"},  {3600, "1h 00m"},    {3661, "1h 01m"},
                          {86400, "24h 00m"}, {100 * 3600 + 59, "100h 00m"}};
    for (const Case& c : cases) EXPECT_EQ(dur(c.in), c.want) << c.in;
}

TEST(Ts, DateAndTimeInTheInstantsOwnZone) {
    EXPECT_EQ(ts(Instant()), "");
    // The moment is 10:30:05 UTC. The offset of 7200 seconds moves it to 12:30:05 and that of
    // minus four hours to 06:30:05; the fraction 123 is not shown.
    EXPECT_EQ(ts(Instant::FromUnix(1714559405, 123, 7200)), "2024-05-01 12:30:05");
    EXPECT_EQ(ts(Instant::FromUnix(1714559405, 0, -4 * 3600)), "2024-05-01 06:30:05");
    EXPECT_EQ(hm(Instant::FromUnix(1714559405, 0, 7200)), "12:30");
    EXPECT_EQ(hm(Instant::FromUnix(1714559405, 0, 0)), "10:30");
}

TEST(FlagName, UnknownForZZThenNameThenCodeThenDash) {
    struct Case {
        const char *code, *name, *want;
    };
    // ZZ in either case wins even over a given name, while a name without a code is still shown.
    const Case cases[] = {
        {"", "", "—"},
        {"DE", "", "DE"},
        {"DE", "Germany", "Germany"},
        {"", "Germany", "Germany"},
        {"ZZ", "", "Unknown"},  // reserved, private and loopback ranges
        {"zz", "ZZ", "Unknown"},
        {"ZZ", "Reserved", "Unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(flagName(c.code, c.name), c.want) << c.code << "/" << c.name;
}

TEST(FlagImg, OnlyTwoLetterCodesOfTheEmbeddedSetServedByTheProgramItself) {
    const std::string de =
        R"~(<img class="flag" src="/flags/20x15/de.png" width="20" height="15" alt="" loading="lazy">)~";
    // Spaces, tabs and line breaks around the code are dropped and the letters lowered, so all
    // three inputs lead to the same image path.
    EXPECT_EQ(flagImg(" DE ").text, de);
    EXPECT_EQ(flagImg("de").text, de);
    EXPECT_EQ(flagImg("\tDe\n").text, de);
    // ZZ (reserved, private, loopback) and XX have no flag: no image rather than a broken one.
    for (const char* bad : {"", "D1", "deu", "d", "\"><", "é1", "  ", "ZZ", "xx"})
        EXPECT_EQ(flagImg(bad).text, "") << bad;
}

TEST(PlayerType, LabelsByTheTableThenByTheAgentsFirstWord) {
    struct Case {
        const char* agent;
        const char* want;
    };
    // Order matters: the full browser agent contains Chrome and Safari yet gives Browser, while
    // Chrome/120 alone gives Chrome. Sonos is found in mid-text. Agents without a label are cut: a
    // slash beyond the first character wins over an earlier space, as in "(compatible) x/1", then
    // a space or parenthesis ends the word. The result stops at 24 characters.
    const Case cases[] = {
        {"VLC/3.0.18 LibVLC/3.0.18", "VLC"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
         "Browser"},
        {"Lavf/58.76.100", "FFmpeg"},
        {"NSPlayer/12.00.19041.3636 WMFSDK/12.00.19041.3636", "Windows Media Player"},
        {"Dalvik/2.1.0 (Linux; U; Android 13; Pixel 7 Build/TQ3A)", "Dalvik"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
        {"   ", "—"},
        {"", "—"},
        {"AppleCoreMedia/1.0.0.21A329 (iPhone; U; CPU OS 17_0 like Mac OS X)", "Apple/iOS"},
        {"iTunes/12.12 (Windows; Microsoft Windows 10)", "iTunes"},
        {"WinampMPEG/5.66, Ultravox/2.1", "Winamp"},
        {"foobar2000/1.6", "foobar2000"},
        {"Microsoft-Windows-Media-Player/12", "Windows Media Player"},
        {"mpv 0.35.1", "mpv"},
        {"Kodi/20.2 (Linux)", "Kodi"},
        {"XBMC/12", "Kodi"},
        {"BASS/2.4", "BASS"},
        {"MPD/0.23", "MPD"},
        {"Music Player Daemon 0.23", "Music"},
        {"Linux UPnP/1.0 Sonos/70.3-35220 (ZPS1)", "Sonos"},
        {"Roku/DVP-12.0", "Roku"},
        {"AlexaMediaPlayer/2.1", "Alexa"},
        {"Echo/1.0", "Alexa"},
        {"Liquidsoap/2.2.1", "Relay"},
        {"Icecast 2.4.4", "Relay"},
        {"StreamUrlProxy", "StreamUrl"},
        {"Audials/2023", "Audials"},
        {"Edg/120", "Edge"},
        {"Chrome/120", "Chrome"},
        {"Firefox/121", "Firefox"},
        {"Safari/605", "Safari"},
        {"Mozilla/5.0", "Browser"},
        {"  Winamp  ", "Winamp"},
        {"(compatible) x/1", "(compatible) x"},
        {"/x y", "/x"},
        {"curl/8.0.1", "curl"},
        {"Some Player", "Some"},
        {"x(y", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(playerType(c.agent), c.want) << c.agent;
}

}  // namespace
}  // namespace sonarik::web
