// The template functions of the pages: durations, times, country names and
// flags, and the player label (player.cpp).
#include "web/funcs.h"

#include <fmt/format.h>

#include "base/text.h"
#include "web/assets.h"
#include "web/text.h"

namespace sonarik::web {

// Shows at most two units and cuts the rest rather than rounding: 7325 gives h = 2, m = 2 and s =
// 5, so "2h 02m" without the seconds. Negative counts read "0s" like zero.
std::string dur(int64_t n) {
    if (n <= 0) return "0s";
    const int64_t h = n / 3600, m = n / 60 % 60, s = n % 60;
    if (h > 0) return fmt::format("{}h {:02}m", h, m);
    if (m > 0) return fmt::format("{}m {:02}s", m, s);
    return fmt::format("{}s", s);
}

std::string ts(const Instant& t) {
    if (t.IsZero()) return "";
    CivilTime c = t.Civil();
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Has no case for the zero instant, unlike ts, so a caller that may hold one must check first.
std::string hm(const Instant& t) {
    CivilTime c = t.Civil();
    return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

// The ZZ test comes before the name, so a name stored with that code is not shown. Trimming and
// case folding serve this test only; a code used as the fallback is returned as it came.
std::string flagName(std::string_view code, std::string_view name) {
    // Geo databases mark reserved, private and loopback ranges with ZZ: no country.
    if (EqualFold(TrimSpace(code), "ZZ")) return "Unknown";
    if (!name.empty()) return std::string(name);
    if (!code.empty()) return std::string(code);
    return "—";
}

Html flagImg(std::string_view code) {
    std::string c = LowerASCII(TrimSpace(code));
    // From here on c is exactly two letters a to z, which is why it can go into the src attribute
    // below without escaping.
    if (c.size() != 2 || c[0] < 'a' || c[0] > 'z' || c[1] < 'a' || c[1] > 'z') return {};
    // Only flags the program holds, so no image is ever broken and no script
    // (the old onerror) is needed to hide one.
    if (EmbeddedFlag(c + ".png").empty()) return {};
    return Html{fmt::format(R"~(<img class="flag" src="{}{}.png" width="20" height="15" alt="" loading="lazy">)~",
                            kFlagPath, c)};
}

namespace {

// Nil counts as empty text, so a missing value takes the function's own fallback: flagName with
// two nils gives "—". A value of another type is an error.
Result<std::string> textArg(const Value& v) {
    if (v.IsNil()) return std::string();
    if (auto s = v.AsString()) return *s;
    return Fail("expected a text");
}

// Must run before a function indexes its arguments, since the span may be shorter than expected;
// TRY passes the failure on to the caller.
Result<void> argCount(std::span<const Value> args, size_t n) {
    if (args.size() != n) return Fail("wants {} argument{}, got {}", n, n == 1 ? "" : "s", args.size());
    return Ok();
}

FuncMap buildPageFuncs() {
    FuncMap f;
    f["dur"] = [](std::span<const Value> a) -> Result<Value> {
        TRY(argCount(a, 1));
        if (a[0].IsNil()) return Value(dur(0));
        if (!a[0].AsInt()) return Fail("expected whole seconds");
        return Value(dur(*a[0].AsInt()));
    };
    f["ts"] = [](std::span<const Value> a) -> Result<Value> {
        TRY(argCount(a, 1));
        if (a[0].IsNil()) return Value("");
        if (!a[0].AsInstant()) return Fail("expected an instant");
        return Value(ts(*a[0].AsInstant()));
    };
    f["hm"] = [](std::span<const Value> a) -> Result<Value> {
        TRY(argCount(a, 1));
        // Nil is an error here, whereas ts turns it into empty text.
        if (!a[0].AsInstant()) return Fail("expected an instant");
        return Value(hm(*a[0].AsInstant()));
    };
    f["flagName"] = [](std::span<const Value> a) -> Result<Value> {
        TRY(argCount(a, 2));
        // The template passes the code first, then the name.
        return Value(flagName(TRY(textArg(a[0])), TRY(textArg(a[1]))));
    };
    f["flagImg"] = [](std::span<const Value> a) -> Result<Value> {
        TRY(argCount(a, 1));
        return Value(flagImg(TRY(textArg(a[0]))));
    };
    f["player"] = [](std::span<const Value> a) -> Result<Value> {
        TRY(argCount(a, 1));
        return Value(playerType(TRY(textArg(a[0]))));
    };
    return f;
}

}  // namespace

const FuncMap& PageFuncs() {
    // A local static is initialised once even when several threads make the first call, and the
    // returned reference stays valid afterwards.
    static const FuncMap funcs = buildPageFuncs();
    return funcs;
}

}  // namespace sonarik::web
