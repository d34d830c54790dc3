// Truncating and hashing listener addresses, and the day key (see
// listener_addresses.h). The hash is SipHash-2-4 (libsodium's shorthash): a
// keyed function made for short inputs, 64 bits, enough to tell a day's
// listeners apart.
#include "store/listener_addresses.h"

#include <sodium.h>

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/ip_address.h"
#include "base/log.h"
#include "base/text.h"
#include "model/records.h"
#include "platform/file_replacement.h"
#include "platform/utf8_path.h"

namespace sonarik {

namespace {

static_assert(sizeof(ListenerAddresses::Key) == crypto_shorthash_KEYBYTES);

constexpr std::string_view kHashPrefix = "h-";

std::string hexOf(const unsigned char* bytes, size_t n) {
    std::string out(2 * n + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

// The key the file holds for date, if it holds one for that date.
std::optional<ListenerAddresses::Key> readKey(const std::string& path, const std::string& date) {
    auto text = ReadFile(path);
    if (!text) return std::nullopt;
    const std::string_view t = TrimSpace(*text);
    if (t.size() != date.size() + 1 + 2 * crypto_shorthash_KEYBYTES || !t.starts_with(date) || t[date.size()] != ' ')
        return std::nullopt;
    ListenerAddresses::Key key{};
    const std::string_view hex = t.substr(date.size() + 1);
    size_t len = 0;
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0 ||
        len != key.size())
        return std::nullopt;
    return key;
}

// Replaces the key file with text, readable by its owner alone: with the key,
// the day's hashes could be tried against every IPv4 address in minutes. The
// permissions change while the new file is still empty.
Status saveKey(const std::string& path, std::string_view text) {
    FileReplacement out = TRY(FileReplacement::Begin(path));
    std::error_code ec;
    std::filesystem::permissions(Utf8Path(out.TempPath()),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    if (ec) return Fail("{}: {}", out.TempPath(), ec.message());
    TRY(out.Write(text));
    TRY(out.Close(/*sync=*/true));
    return out.Commit();
}

// ip as mode keeps it, hashed with the key that key() gives (asked only for
// hashing); "" when it cannot be kept in that form.
std::string reduceWith(std::string_view mode, std::string_view ip,
                       const std::function<std::optional<ListenerAddresses::Key>()>& key) {
    if (mode == kAddressesFull || ip.empty() || IsHashedAddress(ip)) return std::string(ip);
    if (mode == kAddressesTruncated) return TruncateAddress(ip).value_or("");
    auto k = key();
    return k ? ListenerAddresses::Hash(ip, *k) : "";
}

}  // namespace

bool IsHashedAddress(std::string_view text) {
    if (!text.starts_with(kHashPrefix) || text.size() != kHashPrefix.size() + 2 * crypto_shorthash_BYTES) return false;
    for (char c : text.substr(kHashPrefix.size()))
        if (HexValue(c) < 0) return false;
    return true;
}

void ReduceListener(std::string& ip, std::string& key, const AddressReducer& reduce) {
    if (ip.empty()) return;
    const size_t start = key.rfind('|') + 1;  // 0 when there is no '|'
    const size_t colon = key.rfind(':');
    if (colon != std::string::npos && colon > start) {
        const std::string seen = key.substr(start, colon - start);
        if (seen == ip || TruncateAddress(seen)) key.replace(start, seen.size(), reduce(seen));
    }
    ip = reduce(ip);
}

ListenerAddresses::ListenerAddresses(const std::string& dataDir) : path_(JoinPath(dataDir, kAddressKeyFile)) {}

Result<ListenerAddresses::Key> ListenerAddresses::KeyOf(const std::string& date) {
    if (date == date_) return key_;
    if (sodium_init() < 0) return Fail("address hashing unavailable");
    if (auto stored = readKey(path_, date)) {
        key_ = *stored;
    } else {
        crypto_shorthash_keygen(key_.data());
        // Written over the previous day's key, which is gone from then on.
        if (auto saved = saveKey(path_, date + " " + hexOf(key_.data(), key_.size()) + "\n"); !saved)
            Logf("address key not saved: {}", saved.error().message());
    }
    date_ = date;
    return key_;
}

std::string ListenerAddresses::Reduce(std::string_view mode, std::string_view ip, const Instant& day) {
    return reduceWith(mode, ip, [&]() -> std::optional<Key> {
        auto key = KeyOf(DateText(day.Civil()));
        if (!key) Logf("listener address dropped: {}", key.error().message());
        return key ? std::optional<Key>(*key) : std::nullopt;
    });
}

std::string ListenerAddresses::Hash(std::string_view ip, const Key& key) {
    unsigned char hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, reinterpret_cast<const unsigned char*>(ip.data()), ip.size(), key.data());
    return std::string(kHashPrefix) + hexOf(hash, sizeof hash);
}

ListenerAddresses::Key ListenerAddresses::OneOffKey() {
    Key key{};
    if (sodium_init() >= 0) crypto_shorthash_keygen(key.data());
    return key;
}

AddressReducer PastDayAddresses::For(const std::string& date) {
    return [this, date](std::string_view ip) {
        return reduceWith(mode_, ip, [&] {
            auto [it, added] = keys_.try_emplace(date);
            if (added) it->second = ListenerAddresses::OneOffKey();
            return std::optional<ListenerAddresses::Key>(it->second);
        });
    };
}

}  // namespace sonarik
