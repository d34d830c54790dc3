// RangeTable: the geo database's table of IPv4 ranges, immutable once built.
// Ranges sit in flat arrays sorted by their first address, with an index over
// the top 16 address bits to narrow each binary search. The four texts of a
// range (country, countryName, region, city) are shared: each distinct
// combination, a "place", is stored once in one block of bytes, so a range
// costs 12 bytes plus its share of the places, and a lookup reads one place.
// RangeTableBuilder collects ranges while a file is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "geo/db.h"
#include "geo/pod_array.h"

namespace sonarik::geo {

class RangeTable {
public:
    size_t size() const { return froms_.size(); }
    bool hasCity() const { return has_city_; }
    // The range with the greatest first address not above addr, when it also
    // reaches addr; four empty texts otherwise.
    Location find(uint32_t addr) const;
    // Bytes held by the table, texts included.
    size_t memoryBytes() const;

private:
    friend class RangeTableBuilder;

    struct Span {
        uint32_t to;
        uint32_t place;  // offset of the range's place in places_
    };

    PodArray<uint32_t> froms_;
    PodArray<Span> spans_;
    std::vector<uint32_t> index_;  // index_[h]: first range whose first address is at least h << 16
    // Places, one after another: four texts, each after its length (one byte,
    // or 0xFF and eight bytes for 255 and more).
    Bytes places_;
    bool has_city_ = false;
};

class RangeTableBuilder {
public:
    RangeTableBuilder();
    ~RangeTableBuilder();
    RangeTableBuilder(const RangeTableBuilder&) = delete;
    RangeTableBuilder& operator=(const RangeTableBuilder&) = delete;

    // Adds one range. Fails only when the table outgrows its 32-bit offsets.
    Status add(uint32_t from, uint32_t to, std::string_view country, std::string_view country_name,
               std::string_view region, std::string_view city);
    // Ranges added so far.
    size_t size() const { return added_; }
    // Sorts, indexes and hands out the table; the builder is spent.
    Result<std::shared_ptr<const RangeTable>> finish();

private:
    struct PlaceSet;
    struct Pending {
        uint32_t from, to;
        uint32_t key_off, key_len;
        uint64_t hash;
        bool same_as_previous;
    };
    static constexpr size_t kBatch = 64;

    Status flush();

    std::unique_ptr<RangeTable> table_;
    std::unique_ptr<PlaceSet> places_;
    size_t added_ = 0;
    bool sorted_ = true;
    // Ranges waiting to be interned, in groups so that their hash-table reads
    // can be requested together instead of waiting for each in turn.
    Pending pending_[kBatch];
    size_t pending_count_ = 0;
    std::string pending_keys_;
    std::string last_key_;  // the place of the latest range added
    uint32_t last_place_ = 0;
    bool have_last_ = false;
};

}  // namespace sonarik::geo
