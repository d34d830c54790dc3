// CsvReader: a strict, streaming CSV reader for the geo files. Records are
// comma-separated; a field may be enclosed in double quotes, with doubled
// quotes inside; empty lines are skipped; "\r\n" ends a line like "\n". A quote
// anywhere else is an error, as is a quoted field left open at the end.
// The input is read in chunks through one reused buffer; fields are views into
// it and live until the next record is read.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "geo/pod_array.h"

namespace sonarik::geo {

class CsvReader {
public:
    // Fills buf with up to n bytes; 0 means the end of the input.
    using ReadFn = std::function<Result<size_t>(char* buf, size_t n)>;

    static constexpr size_t kMaxKept = 6;
    static constexpr size_t kDefaultChunk = size_t{1} << 20;

    explicit CsvReader(ReadFn read, size_t chunk = kDefaultChunk);
    // Reads from an open file (not owned); read failures carry the C library's text.
    static CsvReader ForFile(std::FILE* f, size_t chunk = kDefaultChunk);

    // Reads the next record: true when there is one, false at the end of the
    // input, an error on bad quoting or a failed read.
    Result<bool> Next();

    // The first fields of the record (at most kMaxKept), valid until Next.
    std::span<const std::string_view> Fields() const { return {fields_.data(), count_ < kMaxKept ? count_ : kMaxKept}; }
    // The number of fields of the record, including those not kept.
    size_t FieldCount() const { return count_; }

private:
    enum class Step { kRecord, kEnd, kNeedMore, kError };

    Step parse(size_t& next, Error& err);
    Status fill();
    void addField(const char* b, const char* e) {
        if (count_ < kMaxKept) fields_[count_] = std::string_view(b, static_cast<size_t>(e - b));
        ++count_;
    }
    std::string_view unescape(const char* b, const char* e, size_t record_bytes);
    Error errorAt(const char* at, std::string_view what) const;

    ReadFn read_;
    Bytes buf_;
    size_t pos_ = 0;  // first unread byte
    size_t end_ = 0;  // end of the data in buf_
    bool eof_ = false;
    uint64_t lines_before_ = 0;  // line breaks in the data already dropped from buf_
    std::array<std::string_view, kMaxKept> fields_{};
    size_t count_ = 0;
    std::string scratch_;  // unescaped quoted fields of the current record
    bool scratch_ready_ = false;
};

}  // namespace sonarik::geo
