// BulkImporter: writes imported history into the ordinary day files in large
// batches: one buffer per day file (keyed by kind and UTC date), flushed with
// one append-mode write per buffer when 96 MiB have piled up or on request.
// Addresses are kept as the setting "Listener addresses" stood when it was
// made (see PastDayAddresses). Used by one task at a time; takes no lock of
// the store.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "model/records.h"
#include "store/day_files.h"
#include "store/listener_addresses.h"

namespace sonarik {

class Store;

class BulkImporter {
public:
    static constexpr int64_t kDefaultThreshold = 100'663'296;  // 96 MiB

    explicit BulkImporter(const Store& store, int64_t threshold = kDefaultThreshold);

    // Adds the session to the sessions file of the UTC date of its End.
    void AddSession(const Session& s);
    // Adds the sample to the samples file of the UTC date of its Time.
    void AddSample(const Sample& s);
    // Appends every non-empty buffer to its day file; a buffer that cannot be
    // written is lost, and logged with its file, size and reason.
    void Flush();
    void Close() { Flush(); }

    int64_t Pending() const { return pending_; }

private:
    void add(const char* kind, const std::string& date, const std::string& line);

    DayFiles days_;
    PastDayAddresses addresses_;
    std::map<std::pair<std::string, std::string>, std::string> buf_;  // (kind, date) -> lines not yet written
    int64_t pending_ = 0;
    int64_t threshold_;
};

}  // namespace sonarik
