// Building and searching the range table. While a file is read, places are
// interned through an open-addressing hash set whose slots point into the
// table's own block of places, so the set is the only thing dropped at the end.
// Ranges are interned in groups of 64: the slots and places they will compare
// against are prefetched first, so the cache misses of a group overlap.
#include "geo/range_table.h"

#include <algorithm>
#include <cstring>

namespace sonarik::geo {

namespace {

constexpr uint64_t kMaxOffset = 0xFFFFFFFEu;

uint64_t mix(uint64_t a, uint64_t b) {
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

uint64_t hashBytes(const char* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h ^ w, 0xBF58476D1CE4E5B9ull);
        p += 8;
        n -= 8;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return mix(h ^ w ^ 0x94D049BB133111EBull, 0x2545F4914F6CDD1Dull);
}

void appendText(std::string& key, std::string_view s) {
    if (s.size() < 255) {
        key.push_back(static_cast<char>(s.size()));
    } else {
        key.push_back(static_cast<char>(255));
        uint64_t v = s.size();
        key.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    key.append(s);
}

// Reads one length-prefixed text at p and moves p past it.
std::string_view takeText(const char*& p) {
    uint64_t n = static_cast<unsigned char>(*p++);
    if (n == 255) {
        std::memcpy(&n, p, sizeof n);
        p += sizeof n;
    }
    std::string_view s(p, n);
    p += n;
    return s;
}

void prefetch(const void* p) { __builtin_prefetch(p); }

}  // namespace

// Place offsets by hash. A slot holds the hash's upper 32 bits and the place's
// offset + 1 (0 = free); the slot position comes from the same upper bits, so
// growing needs neither the keys nor the hashes again.
struct RangeTableBuilder::PlaceSet {
    PodArray<uint64_t> slots;
    size_t count = 0;

    PlaceSet() { reset(size_t{1} << 12); }

    void reset(size_t n) {
        slots.resize_uninitialized(n);
        std::memset(slots.data(), 0, n * sizeof(uint64_t));
    }
    size_t position(uint64_t h) const { return (h >> 32) & (slots.size() - 1); }

    // Asks the cache for what find will read for hash h in places.
    void prefetchSlot(uint64_t h) const { prefetch(&slots[position(h)]); }
    void prefetchPlace(uint64_t h, const Bytes& places) const {
        uint64_t slot = slots[position(h)];
        if (slot != 0 && (slot >> 32) == (h >> 32)) prefetch(places.data() + static_cast<uint32_t>(slot) - 1);
    }

    // The offset of the place equal to key (whose hash is h) in places,
    // appending key to places first when it is new.
    uint32_t findOrInsert(uint64_t h, std::string_view key, Bytes& places) {
        if ((count + 1) * 4 > slots.size() * 3) grow();
        const uint64_t tag = h >> 32;
        const size_t mask = slots.size() - 1;
        for (size_t i = tag & mask;; i = (i + 1) & mask) {
            const uint64_t slot = slots[i];
            if (slot == 0) {
                const uint32_t off = static_cast<uint32_t>(places.size());
                places.append(key.data(), key.size());
                slots[i] = (tag << 32) | (uint64_t{off} + 1);
                ++count;
                return off;
            }
            if ((slot >> 32) != tag) continue;
            const uint32_t off = static_cast<uint32_t>(slot) - 1;
            // Places are self-delimiting, so matching key's bytes means equal.
            if (places.size() - off >= key.size() && std::memcmp(places.data() + off, key.data(), key.size()) == 0) {
                return off;
            }
        }
    }

    void grow() {
        PodArray<uint64_t> old = std::move(slots);
        reset(old.size() * 2);
        const size_t mask = slots.size() - 1;
        for (uint64_t slot : old) {
            if (slot == 0) continue;
            size_t i = (slot >> 32) & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = slot;
        }
    }
};

Location RangeTable::find(uint32_t addr) const {
    if (froms_.empty()) return {};
    const uint32_t h = addr >> 16;
    const uint32_t* lo = froms_.data() + index_[h];
    const uint32_t* hi = froms_.data() + index_[h + 1];
    const size_t after = static_cast<size_t>(std::upper_bound(lo, hi, addr) - froms_.data());
    if (after == 0) return {};
    const Span& span = spans_[after - 1];
    if (span.to < addr) return {};
    const char* p = places_.data() + span.place;
    Location loc;
    loc.Country = takeText(p);
    loc.CountryName = takeText(p);
    loc.Region = takeText(p);
    loc.City = takeText(p);
    return loc;
}

size_t RangeTable::memoryBytes() const {
    return sizeof(*this) + froms_.capacity() * sizeof(uint32_t) + spans_.capacity() * sizeof(Span) +
           index_.capacity() * sizeof(uint32_t) + places_.capacity();
}

RangeTableBuilder::RangeTableBuilder()
    : table_(std::make_unique<RangeTable>()), places_(std::make_unique<PlaceSet>()) {}

RangeTableBuilder::~RangeTableBuilder() = default;

Status RangeTableBuilder::add(uint32_t from, uint32_t to, std::string_view country, std::string_view country_name,
                              std::string_view region, std::string_view city) {
    const size_t key_off = pending_keys_.size();
    for (std::string_view s : {country, country_name, region, city}) appendText(pending_keys_, s);
    const size_t key_len = pending_keys_.size() - key_off;
    if (key_len > kMaxOffset) return Fail("geo table: text too long");
    const std::string_view key(pending_keys_.data() + key_off, key_len);
    // Neighbouring ranges often share their place.
    const std::string_view previous = pending_count_ > 0 ? std::string_view(pending_keys_.data() + pending_[pending_count_ - 1].key_off,
                                                                            pending_[pending_count_ - 1].key_len)
                                                         : std::string_view(last_key_);
    const bool same = (pending_count_ > 0 || have_last_) && key == previous;
    pending_[pending_count_++] = {from, to, static_cast<uint32_t>(key_off), static_cast<uint32_t>(key_len), 0, same};
    if (!city.empty()) table_->has_city_ = true;
    ++added_;
    if (pending_count_ == kBatch) return flush();
    return Ok();
}

Status RangeTableBuilder::flush() {
    RangeTable& t = *table_;
    if (t.froms_.size() + pending_count_ > kMaxOffset) return Fail("geo table: too many ranges");
    for (size_t i = 0; i < pending_count_; ++i) {
        Pending& r = pending_[i];
        if (r.same_as_previous) continue;
        r.hash = hashBytes(pending_keys_.data() + r.key_off, r.key_len);
        places_->prefetchSlot(r.hash);
    }
    for (size_t i = 0; i < pending_count_; ++i) {
        if (!pending_[i].same_as_previous) places_->prefetchPlace(pending_[i].hash, t.places_);
    }
    for (size_t i = 0; i < pending_count_; ++i) {
        const Pending& r = pending_[i];
        if (!r.same_as_previous) {
            const std::string_view key(pending_keys_.data() + r.key_off, r.key_len);
            if (t.places_.size() + key.size() > kMaxOffset) return Fail("geo table: too much text");
            last_place_ = places_->findOrInsert(r.hash, key, t.places_);
        }
        if (!t.froms_.empty() && r.from < t.froms_[t.froms_.size() - 1]) sorted_ = false;
        t.froms_.push_back(r.from);
        t.spans_.push_back({r.to, last_place_});
    }
    if (pending_count_ > 0) {
        const Pending& last = pending_[pending_count_ - 1];
        last_key_.assign(pending_keys_, last.key_off, last.key_len);
        have_last_ = true;
    }
    pending_count_ = 0;
    pending_keys_.clear();
    return Ok();
}

Result<std::shared_ptr<const RangeTable>> RangeTableBuilder::finish() {
    if (auto st = flush(); !st) return std::unexpected(st.error());
    places_.reset();
    RangeTable& t = *table_;
    const size_t n = t.froms_.size();
    if (!sorted_) {
        struct Entry {
            uint32_t from;
            RangeTable::Span span;
        };
        PodArray<Entry> entries;
        entries.resize_uninitialized(n);
        for (size_t i = 0; i < n; ++i) entries[i] = {t.froms_[i], t.spans_[i]};
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.from < b.from; });
        for (size_t i = 0; i < n; ++i) {
            t.froms_[i] = entries[i].from;
            t.spans_[i] = entries[i].span;
        }
    }
    t.froms_.shrink_to_fit();
    t.spans_.shrink_to_fit();
    t.places_.shrink_to_fit();

    t.index_.assign((size_t{1} << 16) + 1, 0);
    size_t i = 0;
    for (uint64_t h = 0; h <= (uint64_t{1} << 16); ++h) {
        while (i < n && t.froms_[i] < (h << 16)) ++i;
        t.index_[h] = static_cast<uint32_t>(i);
    }
    return std::shared_ptr<const RangeTable>(table_.release());
}

}  // namespace sonarik::geo
