// The walk over a table b-tree: interior pages (kind 5) lead to their children
// in cell order and then to the right-most child, leaf pages (kind 13) hold the
// rows, and a row too large for its leaf continues on a chain of overflow
// pages. The walk keeps its own stack (one page buffer per level, at most
// kMaxDepth levels) and a visited set, so neither a deep nor a cyclic file can
// exhaust the call stack or loop: a child that leads back to a page on the
// current path is a damaged tree and ends the walk with an error, while a page
// referenced twice elsewhere is read once.
#include <algorithm>
#include <unordered_set>

#include "sqlite/reader.h"
#include "sqlite/record.h"

namespace sonarik::sqlite {

namespace {

constexpr int kInteriorTable = 5;
constexpr int kLeafTable = 13;
constexpr std::size_t kInteriorHeader = 12;
constexpr std::size_t kLeafHeader = 8;

std::uint32_t u16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

class DB::Walk {
public:
    Walk(DB& db, const RowFunc& fn) : db_(db), fn_(fn) {
        stack_.reserve(kMaxDepth);
        pages_.reserve(kMaxDepth);
    }

    Status run(std::int64_t root) {
        TRY(visit(root, root));
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            const std::vector<std::uint8_t>& page = pages_[stack_.size() - 1];
            if (top.next > top.cells) {
                stack_.pop_back();
                continue;
            }
            const int i = top.next++;
            std::int64_t child = 0;
            if (i == top.cells) {
                child = u32(&page[top.header + 8]);
            } else {
                const std::size_t cell = u16(&page[top.header + kInteriorHeader + 2 * i]);
                if (cell + 4 > page.size()) return Fail("malformed cell {} on page {}", i, top.page);
                child = u32(&page[cell]);
            }
            TRY(visit(top.page, child));  // may push; top and page are not used after it
        }
        return Ok();
    }

private:
    // An interior page whose children are being visited.
    struct Frame {
        std::int64_t page;
        std::size_t header;  // offset of the b-tree page header: 100 on page 1, else 0
        int cells;
        int next;  // next child: cells 0..cells-1, then the right-most child
    };

    // Reads page n, a child of page parent, unless it was met before; hands a
    // leaf's rows over at once, pushes an interior page; any other kind
    // contributes nothing.
    Status visit(std::int64_t parent, std::int64_t n) {
        if (!visited_.insert(n).second) {
            if (onPath(n)) return Fail("b-tree cycle: page {} leads back to page {}", parent, n);
            return Ok();
        }
        if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
            return Fail("b-tree deeper than {} levels at page {}", kMaxDepth, n);
        }
        if (pages_.size() <= stack_.size()) pages_.emplace_back();
        std::vector<std::uint8_t>& page = pages_[stack_.size()];
        TRY(db_.readPage(n, page));

        // Open allows no page smaller than 512 bytes, so the header fits.
        const std::size_t h = n == 1 ? 100 : 0;
        const int kind = page[h];
        if (kind != kInteriorTable && kind != kLeafTable) return Ok();

        const std::size_t fixed = kind == kInteriorTable ? kInteriorHeader : kLeafHeader;
        const int cells = static_cast<int>(u16(&page[h + 3]));
        if (h + fixed + 2 * static_cast<std::size_t>(cells) > page.size()) {
            return Fail("malformed page {}: {} cells do not fit", n, cells);
        }
        if (kind == kInteriorTable) {
            stack_.push_back(Frame{n, h, cells, 0});
            return Ok();
        }
        for (int i = 0; i < cells; ++i) {
            const std::size_t cell = u16(&page[h + kLeafHeader + 2 * i]);
            std::int64_t rowid = 0;
            TRY(leafCell(page, n, i, cell, rowid));
            TRY(fn_(rowid, values_));
        }
        return Ok();
    }

    bool onPath(std::int64_t n) const {
        return std::ranges::any_of(stack_, [n](const Frame& f) { return f.page == n; });
    }

    // Decodes the leaf cell at offset off of page pageno into rowid and values_,
    // gathering a spilled payload from its overflow chain.
    Status leafCell(std::span<const std::uint8_t> page, std::int64_t pageno, int i, std::size_t off,
                    std::int64_t& rowid) {
        auto malformed = [&] { return Fail("malformed cell {} on page {}", i, pageno); };
        if (off >= page.size()) return malformed();
        auto rest = page.subspan(off);
        std::uint64_t size = 0;
        std::uint64_t key = 0;
        const std::size_t a = ReadVarint(rest, size);
        const std::size_t b = a == 0 ? 0 : ReadVarint(rest.subspan(a), key);
        if (b == 0) return malformed();
        rowid = static_cast<std::int64_t>(key);
        rest = rest.subspan(a + b);

        // The local-payload rule of the file format: a payload of up to
        // X = U - 35 bytes stays whole on the leaf; a larger one keeps K or M
        // bytes there and continues on overflow pages of U - 4 bytes each.
        const std::int64_t usable = db_.usable_;
        const std::int64_t max_local = usable - 35;
        if (max_local >= 0 && size <= static_cast<std::uint64_t>(max_local)) {
            if (size > rest.size()) return malformed();
            return DecodeRecord(rest.first(static_cast<std::size_t>(size)), values_);
        }
        // A payload larger than the file cannot be stored in it; refusing it
        // also bounds the chain that a cyclic overflow list could make us read.
        if (size > static_cast<std::uint64_t>(db_.file_size_) || usable <= 4) return malformed();
        const auto total = static_cast<std::int64_t>(size);
        const std::int64_t min_local = ((usable - 12) * 32 / 255) - 23;
        const std::int64_t k = min_local + ((total - min_local) % (usable - 4));
        const std::int64_t local = k <= max_local ? k : min_local;
        if (local < 0 || static_cast<std::uint64_t>(local) + 4 > rest.size()) return malformed();

        payload_.assign(rest.begin(), rest.begin() + local);
        std::int64_t next = u32(&rest[static_cast<std::size_t>(local)]);
        while (next != 0 && static_cast<std::int64_t>(payload_.size()) < total) {
            TRY(db_.readPage(next, overflow_));
            const std::int64_t take = std::min(total - static_cast<std::int64_t>(payload_.size()), usable - 4);
            payload_.insert(payload_.end(), overflow_.begin() + 4, overflow_.begin() + 4 + take);
            next = u32(overflow_.data());
        }
        return DecodeRecord(payload_, values_);
    }

    DB& db_;
    const RowFunc& fn_;
    std::unordered_set<std::int64_t> visited_;
    std::vector<Frame> stack_;
    std::vector<std::vector<std::uint8_t>> pages_;  // pages_[d]: the page at depth d, reused
    std::vector<std::uint8_t> payload_;             // a spilled row gathered from its chain
    std::vector<std::uint8_t> overflow_;
    std::vector<Value> values_;
};

Status DB::walk(std::int64_t root, const RowFunc& fn) { return Walk(*this, fn).run(root); }

}  // namespace sonarik::sqlite
