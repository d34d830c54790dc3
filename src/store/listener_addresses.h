// ListenerAddresses: a listener's address brought to the form the setting
// "Listener addresses" lets the program keep, before anything is written or
// shown. Truncated keeps the network only; hashed keeps a keyed hash whose key
// lives in the data directory and is replaced on every new local day, so one
// day's unique listeners can still be counted while an address can be neither
// recovered nor followed from one day to the next (yesterday's key is gone).
// Not thread-safe: the store calls it under its lock.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/instant.h"

namespace sonarik {

// The key file in the data directory: "YYYY-MM-DD" and the key in hex.
inline constexpr const char* kAddressKeyFile = "address-key";

// Whether text is a hashed address ("h-" and 16 hex digits): such a text
// never parses as an address.
bool IsHashedAddress(std::string_view text);

// Reduces a listener's address with reduce, and the key the collector made
// from an address when the server gave the listener no ID of its own
// ("...|ADDRESS:N"): that address may be another than ip (a proxy's, when the
// server also names the listener's) and is reduced the same way.
using AddressReducer = std::function<std::string(std::string_view)>;
void ReduceListener(std::string& ip, std::string& key, const AddressReducer& reduce);

class ListenerAddresses {
public:
    explicit ListenerAddresses(const std::string& dataDir);

    // ip as mode keeps it on the local date of day: as it is for full (and
    // for an address that is already hashed); "" when it cannot be kept in
    // the mode's form (a host name to truncate, no key to hash with).
    std::string Reduce(std::string_view mode, std::string_view ip, const Instant& day);

    // The key of date ("YYYY-MM-DD"): the one in the key file when it is that
    // date's, else a new one that replaces it. Failures to save are logged;
    // the key then lasts until the program stops.
    using Key = std::array<unsigned char, 16>;
    Result<Key> KeyOf(const std::string& date);
    // "h-" and the keyed hash of ip in 16 hex digits.
    static std::string Hash(std::string_view ip, const Key& key);
    // A key of no day, never saved: gone with the caller.
    static Key OneOffKey();

private:
    std::string path_;
    std::string date_;  // of key_; empty before the first use
    Key key_{};
};

// The reduction of addresses recorded on past days, whose day key is gone:
// truncating as always; hashing with a key per day of this object's own, never
// saved, which goes with it. One day's addresses still merge among themselves,
// but nothing links them to another day or to what is recorded now.
class PastDayAddresses {
public:
    explicit PastDayAddresses(std::string mode) : mode_(std::move(mode)) {}

    const std::string& Mode() const { return mode_; }
    // Reduces the addresses of date ("YYYY-MM-DD").
    AddressReducer For(const std::string& date);

private:
    std::string mode_;
    std::map<std::string, ListenerAddresses::Key> keys_;
};

}  // namespace sonarik
