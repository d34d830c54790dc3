// gzip by zlib's deflate with a gzip wrapper, and the reading of
// Accept-Encoding's list of codings and weights (RFC 9110, 12.5.3).
#include "http/gzip.h"

#include <zlib.h>

#include "base/text.h"

namespace sonarik::http {

std::string Gzip(std::string_view body) {
    z_stream z{};
    // 15 window bits, plus 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&z, body.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

bool AcceptsGzip(const Request& r) {
    const std::string codings = r.Header("Accept-Encoding");
    for (std::string_view rest = codings; !rest.empty();) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t semi = item.find(';');
        const std::string_view coding = TrimSpace(item.substr(0, semi));
        if (!EqualFold(coding, "gzip") && !EqualFold(coding, "x-gzip") && coding != "*") continue;
        if (semi == std::string_view::npos) return true;
        // "q=0" (or 0.0, 0.00, 0.000) refuses the coding; any other weight accepts it.
        std::string_view q = TrimSpace(item.substr(semi + 1));
        if (!q.starts_with("q=") && !q.starts_with("Q=")) return true;
        q.remove_prefix(2);
        return q.find_first_not_of("0.") != std::string_view::npos;
    }
    return false;
}

}  // namespace sonarik::http
