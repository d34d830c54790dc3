// The database file: opening it, its header, positioned page reads and the
// table list from the schema on page 1. The b-tree walk itself lives in
// btree.cpp.
#include "sqlite/reader.h"

#include <cstring>
#include <limits>

#include "platform/regular_file.h"

namespace sonarik::sqlite {

namespace {

constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr std::size_t kHeaderSize = 100;

// The sizes the file format allows: a power of two from 512 to 65536 bytes per
// page, of which at least 480 stay usable. Anything else is a damaged header,
// which read as it stands would find no schema and so no tables: an empty
// database instead of a failure.
Status checkPageSizes(std::int64_t page_size, std::int64_t usable) {
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
        return Fail("malformed header: page size {}", page_size);
    }
    if (usable < 480) return Fail("malformed header: {} usable bytes per page", usable);
    return Ok();
}

}  // namespace

// The file is opened like every path a user types: a named pipe, a device or
// a folder is refused at once instead of blocking the import forever. Each page
// is one positioned read of exactly its bytes, with no cache in between.
struct DB::File {
    InputFile in;

    // Fills out from byte off; a short read is the end-of-file error.
    Status readAt(std::int64_t off, std::span<std::uint8_t> out) {
        std::span<char> rest(reinterpret_cast<char*>(out.data()), out.size());
        while (!rest.empty()) {
            const std::size_t got = TRY(in.ReadAt(off, rest));
            if (got == 0) return std::unexpected(Error(std::string(kEndOfFile)));
            off += static_cast<std::int64_t>(got);
            rest = rest.subspan(got);
        }
        return Ok();
    }
};

DB::DB() = default;
DB::DB(DB&&) noexcept = default;
DB& DB::operator=(DB&&) noexcept = default;
DB::~DB() = default;

Result<DB> Open(const std::filesystem::path& path) {
    DB db;  // owns the file from here on, so every failure below closes it
    db.f_ = std::make_unique<DB::File>(DB::File{TRY(InputFile::Open(path.string()))});

    std::uint8_t header[kHeaderSize];
    if (auto read = db.f_->readAt(0, header); !read) return Wrapped("read header", read.error());
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return Fail("not a SQLite 3 database");

    const std::int64_t size_field = (header[16] << 8) | header[17];
    db.page_size_ = size_field == 1 ? 65536 : size_field;
    db.usable_ = db.page_size_ - header[20];
    TRY(checkPageSizes(db.page_size_, db.usable_));
    db.file_size_ = db.f_->in.Size();
    TRY(db.loadSchema());
    return db;
}

bool DB::HasTable(std::string_view name) const { return tables_.find(name) != tables_.end(); }

Status DB::Scan(std::string_view name, const RowFunc& fn) {
    const auto it = tables_.find(name);
    if (it == tables_.end()) return Fail("no such table: {}", name);
    if (f_ == nullptr) return Fail("database is closed");
    return walk(it->second, fn);
}

Status DB::Close() {
    f_.reset();
    return Ok();
}

// The schema table's rows are (type, name, table name, root page, SQL). Only
// rows of type "table" with a name and a numeric root page count; a later row
// for the same name moves its root without listing the name twice.
Status DB::loadSchema() {
    return walk(1, [this](std::int64_t, std::span<const Value> row) -> Status {
        if (row.size() < 4) return Ok();
        const auto* type = std::get_if<std::string>(&row[0]);
        const auto* name = std::get_if<std::string>(&row[1]);
        const auto root = ToInt(row[3]);
        if (type == nullptr || *type != "table" || name == nullptr || name->empty() || !root) return Ok();
        if (tables_.insert_or_assign(*name, *root).second) names_.push_back(*name);
        return Ok();
    });
}

// Reads page n (numbered from 1) into page, sized to one page.
Status DB::readPage(std::int64_t n, std::vector<std::uint8_t>& page) {
    if (n <= 0) return Fail("bad page number {}", n);
    page.resize(static_cast<std::size_t>(page_size_));
    const std::string what = fmt::format("read page {}", n);
    if (n - 1 > std::numeric_limits<std::int64_t>::max() / page_size_) {
        return Wrapped(what, Error(std::string(kEndOfFile)));  // lies past any file
    }
    if (auto read = f_->readAt((n - 1) * page_size_, page); !read) return Wrapped(what, read.error());
    return Ok();
}

}  // namespace sonarik::sqlite
