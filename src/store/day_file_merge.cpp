// Merging two versions of a day file (see day_file_merge.h). The current file
// is copied byte for byte, so that its lines stay exactly as recorded (a line
// cut short by a crash included); its records are read only to know which of
// the backup's it already holds.
#include "store/day_file_merge.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "model/json.h"
#include "platform/regular_file.h"
#include "platform/utf8_path.h"

namespace sonarik {

namespace {

namespace fs = std::filesystem;

constexpr size_t kWriteBlock = 1 << 20;

// What makes a line of a day file of kind the same record as another line.
class RecordIdentity {
public:
    explicit RecordIdentity(std::string_view kind) : sessions_(kind == kSessionsDir) {}

    std::string Of(std::string_view line) {
        if (sessions_) {
            if (auto s = parser_.Parse<Session>(line); s && !s->ID.empty()) return "i" + s->ID;
        } else if (auto s = parser_.Parse<Sample>(line); s && !s->StreamID.empty() && !s->Time.IsZero()) {
            // The instant, whatever offset the line wrote it with.
            return fmt::format("t{}.{} {}", s->Time.UnixSeconds(), s->Time.Nanos(), s->StreamID);
        }
        std::string bytes = "b";
        bytes += line;
        return bytes;
    }

private:
    bool sessions_;
    RecordParser parser_;
};

// The merged file, made when the first backup line is added: the current
// file's bytes, a line feed when they end in a line cut short, then the
// added lines in blocks.
class MergedFile {
public:
    MergedFile(std::string current, std::string out) : current_(std::move(current)), out_(std::move(out)) {}

    Status Add(std::string_view line) {
        if (!file_) TRY(start());
        pending_.append(line);
        pending_ += '\n';
        ++added_;
        if (pending_.size() >= kWriteBlock) return flush();
        return Ok();
    }

    Result<int64_t> Finish() {
        if (!file_) return 0;
        TRY(flush());
        TRY(file_->Finish());
        return added_;
    }

private:
    Status start() {
        file_ = TRY(OutputFile::Create(out_));
        const InputFile in = TRY(InputFile::Open(current_));
        std::vector<char> buf(kWriteBlock);
        char last = '\n';
        for (int64_t at = 0;;) {
            const size_t n = TRY(in.ReadAt(at, buf));
            if (n == 0) break;
            TRY(file_->Write({buf.data(), n}));
            last = buf[n - 1];
            at += static_cast<int64_t>(n);
        }
        if (last != '\n') pending_ += '\n';
        return Ok();
    }

    Status flush() {
        TRY(file_->Write(pending_));
        pending_.clear();
        return Ok();
    }

    std::string current_, out_;
    std::optional<OutputFile> file_;
    std::string pending_;
    int64_t added_ = 0;
};

// Whether the file at part holds whole lines that begin the file at whole
// byte for byte: a backup of a day that was recorded further since, which
// adds nothing, found without reading a record.
bool beginsWith(const std::string& whole, const std::string& part) {
    auto a = InputFile::Open(whole);
    auto b = InputFile::Open(part);
    if (!a || !b || b->Size() > a->Size()) return false;
    std::vector<char> x(kWriteBlock), y(kWriteBlock);
    char last = '\n';
    for (int64_t at = 0; at < b->Size();) {
        auto n = b->ReadAt(at, y);
        if (!n || *n == 0) return false;
        auto m = a->ReadAt(at, {x.data(), *n});
        if (!m || *m != *n || !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(*n), y.begin()))
            return false;
        last = y[*n - 1];
        at += static_cast<int64_t>(*n);
    }
    return last == '\n';
}

}  // namespace

DayFileStamp DayFileStampOf(const std::string& path) {
    std::error_code ec;
    const fs::path p = Utf8Path(path);
    DayFileStamp stamp;
    stamp.size = fs::file_size(p, ec);
    if (ec) return {};
    stamp.mtime = fs::last_write_time(p, ec);
    if (ec) return {};
    stamp.exists = true;
    return stamp;
}

Result<int64_t> MergeDayFile(const DayFiles& current, const DayFiles& backup, std::string_view kind,
                             std::string_view date, const std::string& out) {
    const std::string currentPath = current.PathOf(kind, date);
    if (!DayFileStampOf(currentPath).exists || beginsWith(currentPath, backup.PathOf(kind, date))) return 0;
    RecordIdentity identity(kind);
    std::unordered_set<std::string> held;
    current.WalkDay(kind, date, [&](std::string_view line) { held.insert(identity.Of(line)); });

    MergedFile merged(currentPath, out);
    Status status = Ok();
    backup.WalkDay(kind, date, [&](std::string_view line) {
        if (!status || line.empty() || !held.insert(identity.Of(line)).second) return;
        status = merged.Add(line);
    });
    TRY(status);
    return merged.Finish();
}

}  // namespace sonarik
