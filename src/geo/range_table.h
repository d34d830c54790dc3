// RangeTable: the geo database's table of IPv4 ranges, immutable once built.
// Ranges sit in flat arrays sorted by their first address, with a small index
// over the top 16 address bits to narrow each binary search. The four texts of
// a range are shared: each distinct (country, name, region, city) is stored
// once, and each distinct text once, so a range costs 12 bytes plus its share.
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
        uint32_t place;
    };
    struct TextRef {
        uint32_t off;
        uint32_t len;
    };
    // The four texts of a range: country, countryName, region, city.
    struct Place {
        TextRef text[4];
    };

    std::string_view text(TextRef t) const { return std::string_view(pool_.data() + t.off, t.len); }

    PodArray<uint32_t> froms_;
    PodArray<Span> spans_;
    std::vector<uint32_t> index_;  // index_[h]: first range whose first address is at least h << 16
    PodArray<Place> places_;
    Bytes pool_;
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
    size_t size() const { return table_->froms_.size(); }
    // Sorts, indexes and hands out the table; the builder is spent.
    std::shared_ptr<const RangeTable> finish();

private:
    struct HashSet;
    Result<uint32_t> internPlace(std::string_view country, std::string_view country_name, std::string_view region,
                                 std::string_view city);
    Result<RangeTable::TextRef> internText(std::string_view s);

    std::unique_ptr<RangeTable> table_;
    bool sorted_ = true;
    // Place keys: the four texts with length prefixes, one after another.
    std::string key_;
    std::string last_key_;
    uint32_t last_place_ = 0;
    bool have_last_ = false;
    Bytes place_keys_;
    PodArray<uint64_t> place_key_ends_;
    std::unique_ptr<HashSet> places_by_key_;
    std::unique_ptr<HashSet> texts_;
    PodArray<RangeTable::TextRef> text_refs_;
};

}  // namespace sonarik::geo
