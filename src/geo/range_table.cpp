// Building and searching the range table. While a file is read, places and
// texts are interned through two open-addressing hash sets keyed by a 64-bit
// hash; those sets and the place keys are dropped when the table is finished.
#include "geo/range_table.h"

#include <algorithm>
#include <cstring>

namespace sonarik::geo {

namespace {

constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;

uint64_t mix(uint64_t a, uint64_t b) {
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

uint64_t hashBytes(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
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

void appendLength(std::string& key, size_t n) {
    if (n < 255) {
        key.push_back(static_cast<char>(n));
        return;
    }
    key.push_back(static_cast<char>(255));
    uint64_t v = n;
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

// Ids by hash: each slot holds the hash's upper 32 bits and id + 1 (0 = free).
// The slot position comes from those same upper bits, so growing needs no keys.
struct RangeTableBuilder::HashSet {
    PodArray<uint64_t> slots;
    size_t count = 0;

    HashSet() { reset(1024); }

    void reset(size_t n) {
        slots.resize_uninitialized(n);
        std::memset(slots.data(), 0, n * sizeof(uint64_t));
    }

    // The id whose hash is h and for which same(id) holds; otherwise stores
    // new_id and returns it with inserted set.
    template <typename Same>
    uint32_t findOrInsert(uint64_t h, uint32_t new_id, bool& inserted, Same same) {
        if ((count + 1) * 2 > slots.size()) grow();
        const uint64_t tag = h >> 32;
        const size_t mask = slots.size() - 1;
        for (size_t i = tag & mask;; i = (i + 1) & mask) {
            uint64_t slot = slots[i];
            if (slot == 0) {
                slots[i] = (tag << 32) | (uint64_t{new_id} + 1);
                ++count;
                inserted = true;
                return new_id;
            }
            if ((slot >> 32) == tag) {
                uint32_t id = static_cast<uint32_t>(slot) - 1;
                if (same(id)) {
                    inserted = false;
                    return id;
                }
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
    const Place& place = places_[span.place];
    return Location{std::string(text(place.text[0])), std::string(text(place.text[1])),
                    std::string(text(place.text[2])), std::string(text(place.text[3]))};
}

size_t RangeTable::memoryBytes() const {
    return sizeof(*this) + froms_.capacity() * sizeof(uint32_t) + spans_.capacity() * sizeof(Span) +
           index_.capacity() * sizeof(uint32_t) + places_.capacity() * sizeof(Place) + pool_.capacity();
}

RangeTableBuilder::RangeTableBuilder()
    : table_(std::make_unique<RangeTable>()),
      places_by_key_(std::make_unique<HashSet>()),
      texts_(std::make_unique<HashSet>()) {}

RangeTableBuilder::~RangeTableBuilder() = default;

Status RangeTableBuilder::add(uint32_t from, uint32_t to, std::string_view country, std::string_view country_name,
                              std::string_view region, std::string_view city) {
    RangeTable& t = *table_;
    if (t.froms_.size() >= kMaxOffset) return Fail("too many ranges");
    auto place = internPlace(country, country_name, region, city);
    if (!place) return std::unexpected(place.error());
    if (!t.froms_.empty() && from < t.froms_[t.froms_.size() - 1]) sorted_ = false;
    t.froms_.push_back(from);
    t.spans_.push_back({to, *place});
    if (!city.empty()) t.has_city_ = true;
    return Ok();
}

Result<uint32_t> RangeTableBuilder::internPlace(std::string_view country, std::string_view country_name,
                                                std::string_view region, std::string_view city) {
    key_.clear();
    for (std::string_view s : {country, country_name, region, city}) {
        appendLength(key_, s.size());
        key_.append(s);
    }
    // Neighbouring ranges often share their place.
    if (have_last_ && key_ == last_key_) return last_place_;

    RangeTable& t = *table_;
    if (t.places_.size() >= kMaxOffset) return Fail("too many distinct places");
    const uint32_t new_id = static_cast<uint32_t>(t.places_.size());
    bool inserted = false;
    uint32_t id = places_by_key_->findOrInsert(hashBytes(key_), new_id, inserted, [&](uint32_t candidate) {
        uint64_t b = candidate == 0 ? 0 : place_key_ends_[candidate - 1];
        uint64_t e = place_key_ends_[candidate];
        return e - b == key_.size() && std::memcmp(place_keys_.data() + b, key_.data(), key_.size()) == 0;
    });
    if (inserted) {
        place_keys_.append(key_.data(), key_.size());
        place_key_ends_.push_back(place_keys_.size());
        RangeTable::Place place{};
        std::string_view texts[4] = {country, country_name, region, city};
        for (int i = 0; i < 4; ++i) {
            auto ref = internText(texts[i]);
            if (!ref) return std::unexpected(ref.error());
            place.text[i] = *ref;
        }
        t.places_.push_back(place);
    }
    last_key_ = key_;
    last_place_ = id;
    have_last_ = true;
    return id;
}

Result<RangeTable::TextRef> RangeTableBuilder::internText(std::string_view s) {
    if (s.empty()) return RangeTable::TextRef{0, 0};
    RangeTable& t = *table_;
    if (t.pool_.size() + s.size() > kMaxOffset) return Fail("too much text");
    bool inserted = false;
    const uint32_t new_id = static_cast<uint32_t>(text_refs_.size());
    uint32_t id = texts_->findOrInsert(hashBytes(s), new_id, inserted, [&](uint32_t candidate) {
        return t.text(text_refs_[candidate]) == s;
    });
    if (inserted) {
        RangeTable::TextRef ref{static_cast<uint32_t>(t.pool_.size()), static_cast<uint32_t>(s.size())};
        t.pool_.append(s.data(), s.size());
        text_refs_.push_back(ref);
    }
    return text_refs_[id];
}

std::shared_ptr<const RangeTable> RangeTableBuilder::finish() {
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
    t.pool_.shrink_to_fit();

    t.index_.assign(size_t{1} << 16 | 1, 0);
    size_t i = 0;
    for (uint64_t h = 0; h <= (uint64_t{1} << 16); ++h) {
        while (i < n && t.froms_[i] < (h << 16)) ++i;
        t.index_[h] = static_cast<uint32_t>(i);
    }

    places_by_key_.reset();
    texts_.reset();
    place_keys_ = Bytes();
    place_key_ends_ = PodArray<uint64_t>();
    text_refs_ = PodArray<RangeTable::TextRef>();
    return std::shared_ptr<const RangeTable>(table_.release());
}

}  // namespace sonarik::geo
