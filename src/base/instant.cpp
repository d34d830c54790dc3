// Civil-date arithmetic (Howard Hinnant's algorithms), RFC 3339 text and the
// local zone: its offsets from the platform layer, and local wall-clock
// times read back through them.
#include "base/instant.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/local_time.h"

namespace sonarik {

namespace {

// Turns moments into calendar fields and back, and both into text. An Instant holds UTC seconds, a
// nanosecond part and an offset; FromUnix is the gate where the nanosecond part is brought into
// range, and comparisons and differences count on that. The offset never shifts the moment: Civil
// adds it only to get wall-clock fields, and ParseRFC3339 subtracts it again. The day-count pair
// at the top carries all date work, with local offsets coming from the platform layer.
constexpr int64_t kNanosPerSec = 1'000'000'000;

// Rounds down where C++ division truncates toward zero, so moments before 1970 land on the right
// day: -1 / 86400 gives -1 here, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Takes exactly n ASCII digits, no sign or blank, and leaves out untouched on failure.
bool parseDigits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

int daysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

// Counts in years that begin in March, so the leap day comes last and January and February belong
// to the year before. 719468 is the day count from 0000-03-01 to 1970-01-01: for that date y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilTime CivilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // The divisions take the leap days out of doe first, so that the last day of a leap year isn't
    // counted into the next one.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CivilTime c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts from March as 0, so 10 and 11 are January and February, which the next line moves
    // into the following calendar year.
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2));
    return c;
}

std::string DateText(const CivilTime& c) { return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day); }

int32_t LocalOffsetAt(int64_t unix_sec) { return LocalUTCOffset(unix_sec); }

Instant Instant::FromUnix(int64_t sec, int32_t nsec, int32_t offset_sec) {
    Instant t;
    // Carries whole seconds out of nsec, negative ones too: 10 s and -1 ns become 9 s and
    // 999999999 ns.
    sec += floorDiv(nsec, kNanosPerSec);
    nsec = static_cast<int32_t>(nsec - floorDiv(nsec, kNanosPerSec) * kNanosPerSec);
    t.sec_ = sec;
    t.nsec_ = nsec;
    t.offset_ = offset_sec;
    return t;
}

Instant Instant::LocalFromUnix(int64_t sec, int32_t nsec) { return FromUnix(sec, nsec, LocalOffsetAt(sec)); }

Instant Instant::Now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto sec = std::chrono::floor<std::chrono::seconds>(now);
    const auto nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(now - sec);
    return LocalFromUnix(sec.count(), static_cast<int32_t>(nsec.count()));
}

namespace {

// Set during static initialization, so another file's static initializer can't count on it being
// ready.
const Instant processStart = Instant::Now();

}  // namespace

Instant ProcessStartTime() { return processStart; }

Instant Instant::FromLocalCivil(const CivilTime& c) {
    // mktime with tm_isdst = -1 settles a reading the clocks show twice by
    // its guess from the call before, so one query could mean two periods.
    // Worked out here instead: the reading as if it were UTC, less one of the
    // offsets the zone has a day before and a day after it (no zone changes
    // twice within two days); of those that show the reading, the earlier.
    const int64_t wall = DaysFromCivil(c.year, c.month, c.day) * 86400 + int64_t{c.hour} * 3600 +
                         int64_t{c.minute} * 60 + c.second;
    const int32_t before = LocalOffsetAt(wall - 86400), after = LocalOffsetAt(wall + 86400);
    // INT64_MAX marks that neither offset shows the reading. With a jump from +1 h to +2 h at
    // 02:00, 02:30 less either offset gives a moment where the other one applies.
    int64_t at = INT64_MAX;
    for (int32_t offset : {before, after})
        if (LocalOffsetAt(wall - offset) == offset) at = std::min(at, wall - offset);
    // A reading the clocks skip is read with the offset before the jump: as
    // far past it as the reading lies past the jump's start (02:30 is 03:30).
    if (at == INT64_MAX) at = wall - before;
    // Looks the offset up afresh, since a skipped reading ends up past the jump, where the new
    // offset holds.
    return LocalFromUnix(at);
}

int64_t Instant::UnixNanos() const {
    int64_t s = sec_;
    // Stops a second short of the limit at either end, so the product plus nsec_ can't overflow.
    if (s > INT64_MAX / kNanosPerSec - 1) return INT64_MAX;
    if (s < INT64_MIN / kNanosPerSec + 1) return INT64_MIN;
    return s * kNanosPerSec + nsec_;
}

Instant Instant::AddNanos(int64_t ns) const {
    int64_t s = floorDiv(ns, kNanosPerSec);
    int64_t rest = ns - s * kNanosPerSec;
    // nsec_ + rest stays below two billion, which fits int32_t; FromUnix carries the extra second.
    return FromUnix(sec_ + s, static_cast<int32_t>(nsec_ + rest), offset_);
}

CivilTime Instant::Civil() const {
    int64_t local = sec_ + offset_;
    int64_t days = floorDiv(local, 86400);
    int64_t rem = local - days * 86400;
    CivilTime c = CivilFromDays(days);
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem / 60 % 60);
    c.second = static_cast<int>(rem % 60);
    return c;
}

int64_t NanosBetween(const Instant& a, const Instant& b) {
    // Needs 128 bits: from the zero instant to today is more nanoseconds than int64_t holds.
    __int128 d = (static_cast<__int128>(b.UnixSeconds()) - a.UnixSeconds()) * kNanosPerSec +
                 (b.Nanos() - a.Nanos());
    if (d > INT64_MAX) return INT64_MAX;
    if (d < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int64_t SecondsBetween(const Instant& a, const Instant& b) {
    int64_t s = b.UnixSeconds() - a.UnixSeconds();
    int32_t n = b.Nanos() - a.Nanos();
    // The second counts differ by one too many when the fractions pull the other way: from 10.9 to
    // 12.1 gives s = 2 and a negative n, so the result is 1.
    if (s > 0 && n < 0) s -= 1;
    if (s < 0 && n > 0) s += 1;
    return s;
}

namespace {
// Fills from the right with leading zeros; v must not be negative, and digits beyond n are lost.
void putDigits(char* p, int v, int n) {
    for (int i = n - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
}
}  // namespace

std::string FormatRFC3339(const Instant& t) {
    CivilTime c = t.Civil();
    if (c.year < 0 || c.year > 9999) return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
    // The longest text, with nine fraction digits and a numeric offset, takes 35 bytes.
    char buf[40] = "0000-00-00T00:00:00";
    putDigits(buf, c.year, 4);
    putDigits(buf + 5, c.month, 2);
    putDigits(buf + 8, c.day, 2);
    putDigits(buf + 11, c.hour, 2);
    putDigits(buf + 14, c.minute, 2);
    putDigits(buf + 17, c.second, 2);
    size_t len = 19;
    // Half a second is written as .500000000 and cut to .5; the cut stops at a digit because the
    // fraction isn't zero.
    if (t.Nanos() != 0) {
        buf[len++] = '.';
        putDigits(buf + len, t.Nanos(), 9);
        len += 9;
        while (buf[len - 1] == '0') --len;
    }
    int off = t.OffsetSeconds();
    if (off == 0) {
        buf[len++] = 'Z';
    } else {
        buf[len++] = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        putDigits(buf + len, off / 3600, 2);
        buf[len + 2] = ':';
        putDigits(buf + len + 3, off / 60 % 60, 2);
        len += 5;
    }
    return std::string(buf, len);
}

std::optional<Instant> ParseRFC3339(std::string_view s) {
    CivilTime c;
    // Twenty characters is the shortest form, ending in Z, so the fixed positions up to s[19] can
    // be read unchecked from here on.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
        s[16] != ':')
        return std::nullopt;
    if (!parseDigits(s, 0, 4, c.year) || !parseDigits(s, 5, 2, c.month) || !parseDigits(s, 8, 2, c.day) ||
        !parseDigits(s, 11, 2, c.hour) || !parseDigits(s, 14, 2, c.minute) || !parseDigits(s, 17, 2, c.second))
        return std::nullopt;
    // The month is checked before daysInMonth uses it as an index. A leap second (:60) is refused.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysInMonth(c.year, c.month) || c.hour > 23 ||
        c.minute > 59 || c.second > 59)
        return std::nullopt;
    size_t pos = 19;
    int32_t nsec = 0;
    if (s[pos] == '.') {
        ++pos;
        size_t digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the ninth are read but dropped, not rounded; shorter fractions are
            // scaled up below, so .5 becomes 500000000.
            if (digits < 9) nsec = nsec * 10 + (s[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (size_t i = digits; i < 9; ++i) nsec *= 10;
    }
    // A time without a zone is malformed, even after a valid fraction.
    if (pos >= s.size()) return std::nullopt;
    int32_t offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int hh = 0, mm = 0;
        if (pos + 6 > s.size() || s[pos + 3] != ':' || !parseDigits(s, pos + 1, 2, hh) ||
            !parseDigits(s, pos + 4, 2, mm) || hh > 23 || mm > 59)
            return std::nullopt;
        offset = (hh * 3600 + mm * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // The fields are read as if UTC, then the offset is taken off: 12:00+02:00 is 10:00 UTC.
    int64_t local = DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    return Instant::FromUnix(local - offset, nsec, offset);
}

}  // namespace sonarik
