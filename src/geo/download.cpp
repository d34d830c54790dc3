// Downloads for the geo manager. The body arrives through the program's HTTP
// client straight into the buffer it is kept in, within the body cap; gzip is
// recognised by its magic bytes alone, whatever the address or the headers say.
#include "geo/download.h"

#include <chrono>

#include <zlib.h>

#include "net/http.h"

namespace sonarik::geo {

namespace {

// Turns an address template into one or two addresses, tries them in order and hands back the
// first body that arrives, already decompressed. download drives the path: candidateURLs fills in
// the dates through subDate, then fetch runs the GET and passes a body that starts with the gzip
// magic to gunzip. Failures travel back as errors, and no state outlives a call.
void replaceAll(std::string& s, std::string_view what, std::string_view with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
        s.replace(at, what.size(), with);
    }
}

}  // namespace

bool hasDatePlaceholder(std::string_view text) {
    return text.find("{YYYY}") != std::string_view::npos || text.find("{MM}") != std::string_view::npos;
}

std::string subDate(std::string_view text, int year, int month) {
    std::string s(text);
    replaceAll(s, "{YYYY}", fmt::format("{:04}", year));
    replaceAll(s, "{MM}", fmt::format("{:02}", month));
    return s;
}

std::vector<std::string> candidateURLs(std::string_view url_template, const CivilTime& now) {
    std::vector<std::string> urls{subDate(url_template, now.year, now.month)};
    if (hasDatePlaceholder(url_template)) {
        // January steps back into December of the previous year: for 2024-01 the second address
        // gets 2023 and 12, for 2024-07 it gets 2024 and 06.
        int year = now.month == 1 ? now.year - 1 : now.year;
        int month = now.month == 1 ? 12 : now.month - 1;
        urls.push_back(subDate(url_template, year, month));
    }
    return urls;
}

Result<Bytes> fetch(const Context& ctx, const std::string& url, const DownloadLimits& limits) {
    Bytes body;
    net::HttpOptions options;
    options.userAgent = kUserAgent;
    options.maxBody = limits.max_body;
    options.overCap = net::OverCap::Fail;
    options.timeLimit = std::chrono::milliseconds(limits.timeout_ms);
    options.acceptGzip = true;
    // The sink refers to the local body, so body has to outlive the request.
    options.sink = [&body](std::string_view piece) { body.append(piece.data(), piece.size()); };
    auto response = net::HttpGet(ctx, url, options);
    if (!response) return Wrapped(fmt::format("GET {}", url), response.error());
    if (response->status != 200) return Fail("GET {}: HTTP {}", url, response->status);

    // The casts matter where char is signed: there the byte 0x8B reads as -117 and would never
    // equal 0x8B.
    if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F && static_cast<unsigned char>(body[1]) == 0x8B) {
        auto inflated = gunzip(asText(body), limits.max_inflated);
        if (!inflated) return Wrapped(fmt::format("GET {}", url), inflated.error());
        return std::move(*inflated);
    }
    return body;
}

// Each turn feeds input, makes room and inflates. The count in used runs on across members, so
// max_out caps their sum rather than each one.
Result<Bytes> gunzip(std::string_view data, size_t max_out) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib accept a gzip header and trailer only.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Fail("gzip: cannot start decompression");
    struct Closer {
        z_stream* zs;
        ~Closer() { inflateEnd(zs); }
    } closer{&zs};

    constexpr size_t kStep = size_t{1} << 30;  // zlib counts in 32 bits
    Bytes out;
    size_t used = 0;
    const char* in = data.data();
    size_t in_left = data.size();
    for (;;) {
        if (zs.avail_in == 0 && in_left > 0) {
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            zs.avail_in = static_cast<uInt>(in_left < kStep ? in_left : kStep);
            in += zs.avail_in;
            in_left -= zs.avail_in;
        }
        if (used == out.size()) {
            // One byte of room beyond the cap tells an exact fit from an overflow.
            if (used > max_out) return Fail("gzip: decompressed data larger than {} bytes", max_out);
            // Room starts at 1 MiB and doubles up to the cap plus one: with max_out at 3 MiB the
            // sizes are 1 MiB, 2 MiB, then 3 MiB and one byte.
            size_t want = out.size() < (size_t{1} << 20) ? (size_t{1} << 20) : out.size() * 2;
            if (want > max_out + 1) want = max_out + 1;
            out.resize_uninitialized(want);
        }
        const size_t room = out.size() - used;
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = static_cast<uInt>(room < kStep ? room : kStep);
        const uInt before = zs.avail_out;
        int rc = inflate(&zs, Z_NO_FLUSH);
        // The drop in avail_out is what this call wrote, even when it returned an error.
        used += before - zs.avail_out;
        // Checked before rc, so a stream that ends exactly one byte past the cap is still refused.
        if (used > max_out) return Fail("gzip: decompressed data larger than {} bytes", max_out);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0 && in_left == 0) break;
            // The reset keeps next_in and avail_in, so reading goes on right behind the finished
            // member. Trailing bytes that are no gzip header make the next inflate fail.
            inflateReset(&zs);  // another member follows
            continue;
        }
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR) {
            // No progress: either the output is full (grown above) or the input is used up.
            if (zs.avail_out == 0 || zs.avail_in > 0 || in_left > 0) continue;
            return Fail("gzip: unexpected end of data");
        }
        return Fail("gzip: {}", zs.msg != nullptr ? zs.msg : "damaged data");
    }
    // Cuts off the part of the buffer that was never written.
    out.resize_uninitialized(used);
    out.shrink_to_fit();
    return out;
}

Result<Downloaded> download(const Context& ctx, std::string_view url_template, const CivilTime& now,
                            const DownloadLimits& limits) {
    Error last;
    for (const std::string& url : candidateURLs(url_template, now)) {
        auto data = fetch(ctx, url, limits);
        if (data) return Downloaded{std::move(*data), url};
        // A stop is no reason to try the next address.
        if (ctx.Cancelled()) return std::unexpected(std::move(data.error()));
        last = std::move(data.error());
    }
    // There is at least one candidate, so last has been set by the time the loop runs out.
    return std::unexpected(std::move(last));
}

}  // namespace sonarik::geo
