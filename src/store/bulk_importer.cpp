// The bulk importer's buffers and flush.
#include "store/bulk_importer.h"

#include <algorithm>

#include "base/log.h"
#include "model/json.h"
#include "store/store.h"

namespace sonarik {

BulkImporter::BulkImporter(const Store& store, int64_t threshold)
    : days_(store.Dir()), addresses_(store.GetSettings().ListenerAddresses), threshold_(threshold) {}

void BulkImporter::AddSession(const Session& s) {
    const std::string date = DateText(s.End.InUTC().Civil());
    // With nothing to reduce, the line is made straight from s, which spares a copy of the
    // session.
    if (addresses_.Mode() == kAddressesFull || s.IP.empty()) {
        add(kSessionsDir, date, ToJSONLine(s));
        return;
    }
    Session kept = s;
    ReduceListener(kept.IP, kept.Key, addresses_.For(date));
    add(kSessionsDir, date, ToJSONLine(kept));
}

void BulkImporter::AddSample(const Sample& s) { add(kSamplesDir, DateText(s.Time.InUTC().Civil()), ToJSONLine(s)); }

// The threshold is checked after the line is in its buffer, so pending_ can pass it by part of a
// line. A line of 199 bytes counts as 200 with its LF.
void BulkImporter::add(const char* kind, const std::string& date, const std::string& line) {
    auto [it, created] = buf_.try_emplace({kind, date});
    if (created) it->second.reserve(65536);
    it->second += line;
    it->second += '\n';
    pending_ += static_cast<int64_t>(line.size()) + 1;
    if (pending_ >= threshold_) Flush();
}

void BulkImporter::Flush() {
    for (auto& [key, lines] : buf_) {
        if (lines.empty()) continue;
        if (auto done = days_.Append(key.first, key.second, lines); !done)
            Logf("import: {} record(s) not written: {}", std::count(lines.begin(), lines.end(), '\n'),
                 done.error().message());
        lines.clear();  // keeps the capacity for the next batch
    }
    // Reset even after a failed append, since those lines are cleared too; otherwise pending_
    // would stay above the threshold and each later add would flush.
    pending_ = 0;
}

}  // namespace sonarik
