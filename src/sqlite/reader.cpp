// The database file: opening it, its header, positioned page reads and the
// table list from the schema on page 1. The b-tree walk itself lives in
// btree.cpp. Reads go through an unbuffered std::filebuf, so each page is one
// read of exactly its bytes, with no cache in between.
#include "sqlite/reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

namespace sonarik::sqlite {

namespace {

constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr std::size_t kHeaderSize = 100;

std::string errnoText(int err) { return std::generic_category().message(err); }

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

struct DB::File {
    std::filebuf buf;
    std::int64_t pos = -1;  // where the next read starts without a seek; -1 unknown

    Status openReadOnly(const std::filesystem::path& path) {
        buf.pubsetbuf(nullptr, 0);  // unbuffered: a page read goes straight to the OS
        errno = 0;
        if (buf.open(path, std::ios::in | std::ios::binary) == nullptr) {
            const int err = errno;
            return Fail("open {}: {}", path.string(), err != 0 ? errnoText(err) : "cannot open file");
        }
        return Ok();
    }

    Result<std::int64_t> size() {
        const auto end = buf.pubseekoff(0, std::ios::end, std::ios::in);
        pos = -1;
        if (end == std::streampos(std::streamoff(-1))) return Fail("seek to the end: {}", errnoText(errno));
        return static_cast<std::int64_t>(std::streamoff(end));
    }

    // Fills out from byte off; a short read is the end-of-file error.
    Status readAt(std::int64_t off, std::span<std::uint8_t> out) {
        if (pos != off) {
            errno = 0;
            const auto at = buf.pubseekpos(off, std::ios::in);
            if (std::streamoff(at) != off) {
                pos = -1;
                if (errno != 0) return Fail("seek: {}", errnoText(errno));
                return std::unexpected(Error(std::string(kEndOfFile)));
            }
        }
        errno = 0;
        const auto got = buf.sgetn(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (got < static_cast<std::streamsize>(out.size())) {
            pos = -1;
            if (errno != 0) return Fail("read: {}", errnoText(errno));
            return std::unexpected(Error(std::string(kEndOfFile)));
        }
        pos = off + got;
        return Ok();
    }
};

DB::DB() = default;
DB::DB(DB&&) noexcept = default;
DB& DB::operator=(DB&&) noexcept = default;
DB::~DB() = default;

Result<DB> Open(const std::filesystem::path& path) {
    DB db;  // owns the file from here on, so every failure below closes it
    db.f_ = std::make_unique<DB::File>();
    TRY(db.f_->openReadOnly(path));

    std::uint8_t header[kHeaderSize];
    if (auto read = db.f_->readAt(0, header); !read) return Wrapped("read header", read.error());
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return Fail("not a SQLite 3 database");

    const std::int64_t size_field = (header[16] << 8) | header[17];
    db.page_size_ = size_field == 1 ? 65536 : size_field;
    db.usable_ = db.page_size_ - header[20];
    TRY(checkPageSizes(db.page_size_, db.usable_));
    db.file_size_ = TRY(db.f_->size());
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
    if (f_ == nullptr) return Ok();
    errno = 0;
    const bool closed = f_->buf.close() != nullptr;
    const int err = errno;
    f_.reset();
    if (!closed) return Fail("close: {}", errnoText(err != 0 ? err : EIO));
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
