// Downloads for the geo manager. libcurl takes the proxy from the environment
// and checks certificates by itself; the body cap is enforced while the body
// arrives, since a chunked answer announces no length. gzip is recognised by
// its magic bytes alone, whatever the address or the headers say.
#include "geo/download.h"

#include <climits>
#include <mutex>

#include <curl/curl.h>
#include <zlib.h>

namespace sonarik::geo {

namespace {

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
        s.replace(at, what.size(), with);
    }
}

struct BodySink {
    CURL* curl;
    Bytes* body;
    size_t max_body;
    bool too_large = false;
    bool bad_status = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        // The body of a failed answer is of no use; stop reading it.
        sink->bad_status = true;
        return 0;
    }
    if (n > sink->max_body - sink->body->size()) {
        sink->too_large = true;
        return 0;
    }
    sink->body->append(data, n);
    return n;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
        int year = now.month == 1 ? now.year - 1 : now.year;
        int month = now.month == 1 ? 12 : now.month - 1;
        urls.push_back(subDate(url_template, year, month));
    }
    return urls;
}

Result<Bytes> fetch(const std::string& url, const DownloadLimits& limits) {
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return Fail("GET {}: cannot create an HTTP client", url);
    Bytes body;
    BodySink sink{curl, &body, limits.max_body};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout_ms));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        return Fail("GET {}: body larger than {} bytes", url, limits.max_body);
    }
    if (sink.bad_status || (rc == CURLE_OK && status != 200)) return Fail("GET {}: HTTP {}", url, status);
    if (rc != CURLE_OK) return Fail("GET {}: {}", url, errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc));

    if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F && static_cast<unsigned char>(body[1]) == 0x8B) {
        auto inflated = gunzip(asText(body), limits.max_inflated);
        if (!inflated) return Wrapped(fmt::format("GET {}", url), inflated.error());
        return std::move(*inflated);
    }
    return body;
}

Result<Bytes> gunzip(std::string_view data, size_t max_out) {
    z_stream zs{};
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
            size_t want = out.size() < (size_t{1} << 20) ? (size_t{1} << 20) : out.size() * 2;
            if (want > max_out + 1) want = max_out + 1;
            out.resize_uninitialized(want);
        }
        const size_t room = out.size() - used;
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = static_cast<uInt>(room < kStep ? room : kStep);
        const uInt before = zs.avail_out;
        int rc = inflate(&zs, Z_NO_FLUSH);
        used += before - zs.avail_out;
        if (used > max_out) return Fail("gzip: decompressed data larger than {} bytes", max_out);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0 && in_left == 0) break;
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
    out.resize_uninitialized(used);
    out.shrink_to_fit();
    return out;
}

Result<Downloaded> download(std::string_view url_template, const CivilTime& now, const DownloadLimits& limits) {
    Error last;
    for (const std::string& url : candidateURLs(url_template, now)) {
        auto data = fetch(url, limits);
        if (data) return Downloaded{std::move(*data), url};
        last = std::move(data.error());
    }
    return std::unexpected(std::move(last));
}

}  // namespace sonarik::geo
