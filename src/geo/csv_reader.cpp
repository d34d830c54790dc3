// The CSV reader's record parser. Unquoted fields, by far the most common, are
// scanned sixteen bytes at a time for the next comma, quote or line break;
// quoted fields are copied only when they hold doubled quotes or "\r\n".
#include "geo/csv_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sonarik::geo {

namespace {

// The first comma, quote or line feed in [p, e), or e.
const char* findSpecial(const char* p, const char* e) {
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n');
    while (e - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                   _mm_cmpeq_epi8(v, lf));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < e && *p != ',' && *p != '"' && *p != '\n') ++p;
    return p;
}

// The number of line feeds in [p, e).
uint64_t countLineFeeds(const char* p, const char* e) {
    uint64_t n = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    while (e - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        n += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))));
        p += 16;
    }
#endif
    for (; p < e; ++p) n += *p == '\n';
    return n;
}

}  // namespace

CsvReader::CsvReader(ReadFn read, size_t chunk) : read_(std::move(read)) {
    buf_.resize_uninitialized(std::max<size_t>(chunk, 1));
}

CsvReader CsvReader::ForFile(std::FILE* f, size_t chunk) {
    return CsvReader(
        [f](char* buf, size_t n) -> Result<size_t> {
            size_t got = std::fread(buf, 1, n, f);
            if (got == 0 && std::ferror(f)) {
                int err = errno;
                return Fail("read: {}", err != 0 ? std::strerror(err) : "i/o error");
            }
            return got;
        },
        chunk);
}

Result<bool> CsvReader::Next() {
    for (;;) {
        size_t next = 0;
        Error err;
        switch (parse(next, err)) {
        case Step::kRecord:
            pos_ = next;
            return true;
        case Step::kEnd:
            return false;
        case Step::kError:
            return std::unexpected(std::move(err));
        case Step::kNeedMore:
            if (auto st = fill(); !st) return std::unexpected(st.error());
            break;
        }
    }
}

// Moves the unread bytes to the front, grows the buffer when a record does not
// fit in half of it, and reads more; sets eof_ when the input is exhausted.
Status CsvReader::fill() {
    if (pos_ > 0) {
        lines_before_ += countLineFeeds(buf_.data(), buf_.data() + pos_);
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ > buf_.size() / 2) buf_.resize_uninitialized(buf_.size() * 2);
    auto got = read_(buf_.data() + end_, buf_.size() - end_);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) eof_ = true;
    end_ += *got;
    return Ok();
}

Error CsvReader::errorAt(const char* at, std::string_view what) const {
    uint64_t line = lines_before_ + countLineFeeds(buf_.data(), at) + 1;
    return Error(fmt::format("parse error on line {}: {}", line, what));
}

// Copies a quoted field's content to scratch_, turning "" into " and "\r\n"
// into "\n". scratch_ is sized for the whole record on first use, so earlier
// views into it stay valid.
std::string_view CsvReader::unescape(const char* b, const char* e, size_t record_bytes) {
    if (!scratch_ready_) {
        scratch_.clear();
        scratch_.reserve(record_bytes);
        scratch_ready_ = true;
    }
    size_t start = scratch_.size();
    for (const char* p = b; p < e; ++p) {
        if (*p == '"') {
            ++p;  // the second quote of a pair
        } else if (*p == '\r' && p + 1 < e && p[1] == '\n') {
            continue;
        }
        scratch_.push_back(*p);
    }
    return std::string_view(scratch_).substr(start);
}

// Parses one record from buf_[pos_, end_). kNeedMore asks for more input and a
// new attempt from the same place; at the end of the input it never comes back.
CsvReader::Step CsvReader::parse(size_t& next, Error& err) {
    const char* base = buf_.data();
    const char* p = base + pos_;
    const char* e = base + end_;

    // Empty lines.
    for (;;) {
        if (p == e) {
            pos_ = static_cast<size_t>(p - base);
            return eof_ ? Step::kEnd : Step::kNeedMore;
        }
        if (*p == '\n') {
            ++p;
            continue;
        }
        if (*p == '\r') {
            if (p + 1 == e) {
                if (!eof_) {
                    pos_ = static_cast<size_t>(p - base);
                    return Step::kNeedMore;
                }
                ++p;  // a lone carriage return before the end is dropped
                continue;
            }
            if (p[1] == '\n') {
                p += 2;
                continue;
            }
        }
        break;
    }
    pos_ = static_cast<size_t>(p - base);
    const size_t record_bytes = static_cast<size_t>(e - p);
    count_ = 0;
    scratch_ready_ = false;

    for (;;) {
        if (p < e && *p == '"') {
            const char* open = p;
            const char* content = p + 1;
            const char* s = content;
            bool copy = false;
            for (;;) {
                const char* q = static_cast<const char*>(std::memchr(s, '"', static_cast<size_t>(e - s)));
                if (q == nullptr) {
                    if (!eof_) return Step::kNeedMore;
                    err = errorAt(open, "extraneous or missing \" in quoted field");
                    return Step::kError;
                }
                if (q + 1 == e) {
                    if (!eof_) return Step::kNeedMore;
                } else if (q[1] == '"') {
                    copy = true;
                    s = q + 2;
                    continue;
                }
                // q is the closing quote; what follows must end the field.
                const char* after = q + 1;
                const char* rest_of_line = nullptr;  // where the next record starts, when the line ends here
                bool next_field = false;
                if (after == e) {
                    rest_of_line = e;
                } else if (*after == ',') {
                    next_field = true;
                } else if (*after == '\n') {
                    rest_of_line = after + 1;
                } else if (*after == '\r') {
                    if (after + 1 == e) {
                        if (!eof_) return Step::kNeedMore;
                        rest_of_line = e;
                    } else if (after[1] == '\n') {
                        rest_of_line = after + 2;
                    }
                }
                if (!next_field && rest_of_line == nullptr) {
                    err = errorAt(q, "extraneous or missing \" in quoted field");
                    return Step::kError;
                }
                if (!copy && std::memchr(content, '\r', static_cast<size_t>(q - content)) != nullptr) copy = true;
                if (copy) {
                    std::string_view v = unescape(content, q, record_bytes);
                    addField(v.data(), v.data() + v.size());
                } else {
                    addField(content, q);
                }
                if (next_field) {
                    p = after + 1;
                    break;
                }
                next = static_cast<size_t>(rest_of_line - base);
                return Step::kRecord;
            }
            continue;
        }

        const char* q = findSpecial(p, e);
        if (q == e) {
            if (!eof_) return Step::kNeedMore;
            const char* fe = e;
            if (fe > p && fe[-1] == '\r') --fe;  // a carriage return before the end is dropped
            addField(p, fe);
            next = static_cast<size_t>(e - base);
            return Step::kRecord;
        }
        if (*q == '"') {
            err = errorAt(q, "bare \" in non-quoted field");
            return Step::kError;
        }
        if (*q == ',') {
            addField(p, q);
            p = q + 1;
            continue;
        }
        const char* fe = q;
        if (fe > p && fe[-1] == '\r') --fe;
        addField(p, fe);
        next = static_cast<size_t>(q + 1 - base);
        return Step::kRecord;
    }
}

}  // namespace sonarik::geo
