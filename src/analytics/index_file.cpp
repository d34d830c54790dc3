// Encoding and checked decoding of the index files (see index_file.h).
#include "analytics/index_file.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>

#include "base/checksum.h"
#include "platform/file_replacement.h"
#include "platform/regular_file.h"

namespace sonarik::analytics {

namespace {

// Writes a day's columns to one file and reads them back only when they prove to belong to the day
// file they were built from. The file is a header, a directory with one entry per column, a
// checksum over both, then the raw column bytes, each column starting at a multiple of 8. Reading
// goes through the header, the directory, the dictionary and then the wanted columns, each checked
// before the next is used. A failed check comes back as an error, which DayIndex answers by
// building the day again from its source.
constexpr char kMagic[8] = {'S', 'N', 'R', 'K', 'I', 'D', 'X', '\n'};

// Copied to and from the file byte for byte, so the order and types of the members are the file
// format. A changed layout needs another kIndexVersion, or files already written would be read
// with the wrong meaning.
struct Header {
    char magic[8];
    uint32_t version;
    uint32_t kind;
    int64_t day;
    int64_t sourceSize;
    int64_t sourceMtime;
    uint64_t rows;
    uint32_t columns;  // data columns plus the dictionary's two
    uint32_t reserved;
    int64_t firstSec, lastSec;  // sessions: SessionSpan; other kinds: zero
    int32_t firstNsec, lastNsec;
};
// Where a column lies, counted from the start of the file, and its length without padding; the
// checksum covers just those bytes.
struct ColumnEntry {
    uint64_t offset;
    uint64_t bytes;
    uint64_t checksum;
};
// Catches padding or a member of another size, but not two members of equal size that trade
// places.
static_assert(sizeof(Header) == 80 && sizeof(ColumnEntry) == 24);

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Every column of a kind, the dictionary's offsets and bytes last.
template <typename Cols>
constexpr uint32_t columnCount() {
    return Cols::kCount + 2;
}

// Views the vector's own memory without a copy, so the vector must not change while the view is in
// use.
std::string_view bytesOf(const auto& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0])};
}

template <typename Cols>
Status writeIndex(const std::string& path, const IndexKey& key, Cols& cols) {
    constexpr uint32_t n = columnCount<Cols>();
    // Zeroed first, so that reserved, and the span of kinds other than sessions, go into the file
    // and its checksum as zeros.
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kIndexVersion;
    h.kind = static_cast<uint32_t>(key.kind);
    h.day = key.day;
    h.sourceSize = key.source.size;
    h.sourceMtime = key.source.mtimeNanos;
    h.rows = cols.Rows();
    h.columns = n;
    if constexpr (std::is_same_v<Cols, SessionColumns>) {
        const SessionSpan span = SpanOf(cols);
        h.firstSec = span.firstSec, h.firstNsec = span.firstNsec;
        h.lastSec = span.lastSec, h.lastNsec = span.lastNsec;
    }

    std::vector<std::string_view> data(n);
    // A column's id is its place in the directory, for the reader too. Ids must stay below kCount,
    // since the two slots after them hold the dictionary.
    cols.ForEach([&](int id, const auto& column) { data[id] = bytesOf(column); });
    data[n - 2] = bytesOf(cols.texts.offsets);
    data[n - 1] = bytesOf(cols.texts.bytes);

    std::vector<ColumnEntry> dir(n);
    const size_t headEnd = sizeof h + n * sizeof(ColumnEntry);
    // All offsets are fixed before anything is written, because the directory precedes the data.
    // With 10 entries the head takes 80 + 240 + 8 = 328 bytes, so the first column starts at 328;
    // if it has 13 bytes it ends at 341 and the next starts at 344.
    size_t at = align8(headEnd + sizeof(uint64_t));
    for (uint32_t i = 0; i < n; ++i) {
        dir[i] = {at, data[i].size(), Checksum(data[i])};
        at = align8(at + data[i].size());
    }
    std::string head(headEnd + sizeof(uint64_t), '\0');
    std::memcpy(head.data(), &h, sizeof h);
    std::memcpy(head.data() + sizeof h, dir.data(), n * sizeof(ColumnEntry));
    // Covers the header and directory but not itself; it is stored right behind them.
    const uint64_t headSum = Checksum(std::string_view(head.data(), headEnd));
    std::memcpy(head.data() + headEnd, &headSum, sizeof headSum);

    // Written piece by piece: a copy of a day's columns would cost as much as the rest of the build.
    FileReplacement file = TRY(FileReplacement::Begin(path));
    TRY(file.Write(head));
    size_t written = head.size();
    static constexpr char kPadding[8] = {};
    for (uint32_t i = 0; i < n; ++i) {
        // The gap is at most 7 bytes, so kPadding always suffices; before the first column it is
        // 0.
        TRY(file.Write(std::string_view(kPadding, dir[i].offset - written)));
        TRY(file.Write(data[i]));
        written = dir[i].offset + data[i].size();
    }
    TRY(file.Write(std::string_view(kPadding, at - written)));
    // A lost index is rebuilt from its day file, so it is not worth a sync.
    TRY(file.Close(false));
    return file.Commit();
}

// Reads bytes [offset, offset + out.size()) exactly.
Status readExactly(const InputFile& in, uint64_t offset, std::span<char> out) {
    // One read may return fewer bytes than asked for, so it goes on until out is full; 0 bytes
    // before that means the file has ended.
    size_t done = 0;
    while (done < out.size()) {
        size_t n = TRY(in.ReadAt(static_cast<int64_t>(offset + done), out.subspan(done)));
        if (n == 0) return Fail("index cut short");
        done += n;
    }
    return Ok();
}

// The bytes of an index file. A small file is read whole at once: the runs
// of a day are tens of KB, and a read per column would cost more than its
// bytes. A larger one is read column by column, so that the columns not
// asked for are never read.
class IndexBytes {
public:
    // wholeIfSmall false: only the header is wanted.
    static Result<IndexBytes> Of(InputFile in, bool wholeIfSmall = true) {
        IndexBytes b(std::move(in));
        b.atOnce_ = wholeIfSmall && b.in_.Size() <= kWholeAtOnce;
        if (b.atOnce_) {
            b.whole_.resize(static_cast<size_t>(b.in_.Size()));
            TRY(readExactly(b.in_, 0, b.whole_));
        }
        return b;
    }
    int64_t Size() const { return in_.Size(); }
    // Bytes [offset, offset + out.size()) exactly.
    Status Read(uint64_t offset, std::span<char> out) const {
        if (!atOnce_) return readExactly(in_, offset, out);
        // Compared by subtraction, as offset + out.size() could wrap around for a huge offset.
        if (offset > whole_.size() || out.size() > whole_.size() - offset) return Fail("index cut short");
        if (!out.empty()) std::memcpy(out.data(), whole_.data() + offset, out.size());
        return Ok();
    }

private:
    static constexpr int64_t kWholeAtOnce = 256 * 1024;
    explicit IndexBytes(InputFile in) : in_(std::move(in)) {}
    InputFile in_;
    bool atOnce_ = false;
    std::vector<char> whole_;  // the file, when read at once
};

template <typename T>
Status readColumn(const IndexBytes& in, const ColumnEntry& e, uint64_t count, std::vector<T>& out) {
    // Checked before the resize, so a count that disagrees with the directory fails before out is
    // touched.
    if (e.bytes != count * sizeof(T)) return Fail("index column of a wrong length");
    out.resize(count);
    std::span<char> raw(reinterpret_cast<char*>(out.data()), e.bytes);
    TRY(in.Read(e.offset, raw));
    if (Checksum(std::string_view(raw.data(), raw.size())) != e.checksum) return Fail("index column damaged");
    return Ok();
}

// Text i runs from offsets[i] to offsets[i + 1], so three texts of 2, 0 and 1 bytes have the
// offsets 0, 2, 2, 3. Offsets that start at 0, never fall and end at the byte count keep every
// text inside bytes.
Status checkTexts(const Texts& t) {
    if (t.offsets.empty() || t.offsets.front() != 0 || t.offsets.back() != t.bytes.size())
        return Fail("index dictionary damaged");
    if (!std::is_sorted(t.offsets.begin(), t.offsets.end())) return Fail("index dictionary damaged");
    return Ok();
}

// The header and column directory of an index of n columns, checked whole
// and against key.
struct Head {
    Header h;
    std::vector<ColumnEntry> dir;
};
Result<Head> readHead(const IndexBytes& in, const IndexKey& key, uint32_t n) {
    const size_t headEnd = sizeof(Header) + n * sizeof(ColumnEntry);
    std::string head(headEnd + sizeof(uint64_t), '\0');
    TRY(in.Read(0, head));
    Head out;
    Header& h = out.h;
    std::memcpy(&h, head.data(), sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return Fail("not an index file");
    // Tested before the checksum, whose position depends on the column count and so may differ in
    // another version.
    if (h.version != kIndexVersion) return Fail("index of another version");
    uint64_t headSum;
    std::memcpy(&headSum, head.data() + headEnd, sizeof headSum);
    if (h.columns != n || Checksum(std::string_view(head.data(), headEnd)) != headSum) return Fail("index header damaged");
    if (h.kind != static_cast<uint32_t>(key.kind) || h.day != key.day) return Fail("index of another day");
    // Any difference counts as stale, so a day file replaced by an older copy also gets its index
    // rebuilt.
    if (h.sourceSize != key.source.size || h.sourceMtime != key.source.mtimeNanos) return Fail("index out of date");

    out.dir.resize(n);
    std::memcpy(out.dir.data(), head.data() + sizeof h, n * sizeof(ColumnEntry));
    for (const ColumnEntry& e : out.dir)
        if (e.offset > static_cast<uint64_t>(in.Size()) || e.bytes > static_cast<uint64_t>(in.Size()) - e.offset)
            return Fail("index cut short");
    return out;
}

// On failure cols may be partly filled, so the caller must fill it anew, as DayIndex::build does.
template <typename Cols>
Status readIndex(const std::string& path, const IndexKey& key, ColumnSet want, Cols& cols) {
    constexpr uint32_t n = columnCount<Cols>();
    const IndexBytes in = TRY(IndexBytes::Of(TRY(InputFile::Open(path))));
    const Head head = TRY(readHead(in, key, n));
    const Header& h = head.h;
    const std::vector<ColumnEntry>& dir = head.dir;

    Texts& t = cols.texts;
    // Even a dictionary without texts has one offset, the 0.
    if (dir[n - 2].bytes % sizeof(uint32_t) != 0 || dir[n - 2].bytes == 0) return Fail("index dictionary damaged");
    // Read whatever want asks for, since the codes below are checked against the dictionary's
    // size.
    TRY(readColumn(in, dir[n - 2], dir[n - 2].bytes / sizeof(uint32_t), t.offsets));
    TRY(readColumn(in, dir[n - 1], dir[n - 1].bytes, t.bytes));
    TRY(checkTexts(t));

    Status status = Ok();
    cols.ForEach([&](int id, auto& column) {
        // Columns not asked for are emptied, even after a failure, so that no rows of an earlier
        // day stay in reused memory.
        if (!(want & (ColumnSet{1} << id))) {
            column.clear();
            return;
        }
        if (!status) return;
        status = readColumn(in, dir[id], Cols::PerDay(id) ? 1 : h.rows, column);
        if (!status || !Cols::IsCode(id)) return;
        // The lambda is compiled for every column type, and only uint32_t columns can be compared
        // as codes. With 5 texts the codes 0 to 4 pass and 5 fails.
        if constexpr (std::is_same_v<std::decay_t<decltype(column[0])>, uint32_t>) {
            const uint32_t size = static_cast<uint32_t>(t.Size());
            if (std::any_of(column.begin(), column.end(), [&](uint32_t c) { return c >= size; }))
                status = Fail("index code out of range");
        }
    });
    return status;
}

}  // namespace

Status WriteIndex(const std::string& path, const IndexKey& key, SessionColumns& columns) {
    return writeIndex(path, key, columns);
}
Status WriteIndex(const std::string& path, const IndexKey& key, SampleColumns& columns) {
    return writeIndex(path, key, columns);
}
// The key's stamp is that of the samples' day file, so a change there makes the runs stale too.
Status WriteIndex(const std::string& path, const IndexKey& key, RunColumns& columns) {
    return writeIndex(path, key, columns);
}
Status ReadIndex(const std::string& path, const IndexKey& key, ColumnSet want, SessionColumns& out) {
    return readIndex(path, key, want, out);
}
Status ReadIndex(const std::string& path, const IndexKey& key, ColumnSet want, SampleColumns& out) {
    return readIndex(path, key, want, out);
}
Status ReadIndex(const std::string& path, const IndexKey& key, ColumnSet want, RunColumns& out) {
    return readIndex(path, key, want, out);
}

// Checks the header and directory but reads no column, so damage in the column data goes unnoticed
// here.
Result<SessionSpan> ReadIndexSpan(const std::string& path, const IndexKey& key) {
    const IndexBytes in = TRY(IndexBytes::Of(TRY(InputFile::Open(path)), false));
    const Head head = TRY(readHead(in, key, columnCount<SessionColumns>()));
    return SessionSpan{head.h.firstSec, head.h.lastSec, head.h.firstNsec, head.h.lastNsec};
}

}  // namespace sonarik::analytics
