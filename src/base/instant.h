// Instant: a point in time with nanosecond precision that carries the UTC
// offset it was observed in, so RFC 3339 text round-trips exactly and a day
// file is chosen by the instant's own calendar date. Also the civil-date
// arithmetic and the local-zone look-ups (TZ is honoured) built on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonarik {

struct CivilTime {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

class Instant {
public:
    // The zero instant, 0001-01-01T00:00:00Z.
    Instant() = default;

    static Instant FromUnix(int64_t sec, int32_t nsec = 0, int32_t offset_sec = 0);
    // The same moment carrying the local zone's offset at that moment.
    static Instant LocalFromUnix(int64_t sec, int32_t nsec = 0);
    // The current time on the local clock, with the local offset.
    static Instant Now();
    // The local wall-clock time given, as an instant: in the hour the clocks
    // show twice its first time, in the hour they skip as far past the jump
    // as it lies past the jump's start.
    static Instant FromLocalCivil(const CivilTime& c);

    bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
    int64_t UnixSeconds() const { return sec_; }
    int32_t Nanos() const { return nsec_; }
    int32_t OffsetSeconds() const { return offset_; }
    // Nanoseconds since 1970 as one integer; saturates for the zero instant.
    int64_t UnixNanos() const;

    // Wall-clock fields in the instant's own offset.
    CivilTime Civil() const;
    Instant InLocal() const { return LocalFromUnix(sec_, nsec_); }
    Instant InUTC() const { return FromUnix(sec_, nsec_, 0); }

    Instant AddSeconds(int64_t s) const { return FromUnix(sec_ + s, nsec_, offset_); }
    Instant AddNanos(int64_t ns) const;

    // Same moment, whatever the offsets.
    friend bool operator==(const Instant& a, const Instant& b) {
        return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
    }
    friend auto operator<=>(const Instant& a, const Instant& b) {
        if (a.sec_ != b.sec_) return a.sec_ <=> b.sec_;
        return a.nsec_ <=> b.nsec_;
    }
    // Exactly the same moment and offset.
    bool Identical(const Instant& o) const { return *this == o && offset_ == o.offset_; }

    static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z

private:
    int64_t sec_ = kZeroSec;
    int32_t nsec_ = 0;
    int32_t offset_ = 0;
};

// When the program started: the wall clock as its static data was set up.
Instant ProcessStartTime();

// b - a in nanoseconds (saturating).
int64_t NanosBetween(const Instant& a, const Instant& b);
// b - a in whole seconds, truncated toward zero.
int64_t SecondsBetween(const Instant& a, const Instant& b);

// RFC 3339 with offset (Z for zero) and the fraction only as far as it is not zero.
std::string FormatRFC3339(const Instant& t);
// Accepts RFC 3339 with or without a fraction; nullopt when malformed.
std::optional<Instant> ParseRFC3339(std::string_view text);

// The local zone's offset from UTC at the given moment, in seconds.
int32_t LocalOffsetAt(int64_t unix_sec);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int y, int m, int d);
CivilTime CivilFromDays(int64_t days);

// "YYYY-MM-DD" of a civil time.
std::string DateText(const CivilTime& c);

}  // namespace sonarik
