// The pure half of rawGet: the request it writes and the taking apart of the
// bytes that came back (header end, status code, chunked body). Kept free of
// sockets so that the fuzz target can drive it.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "collect/raw_response.h"
#include "collect/text.h"

namespace sonarik::collect {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The second white-space-separated field of the status line as a decimal
// integer; 0 when there is none or it is not a number. The first field is not
// looked at, so "ICY 200 OK" gives 200 like "HTTP/1.0 200 OK".
int statusOf(std::string_view firstLine) {
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < firstLine.size() && isSpace(firstLine[i])) ++i;
    };
    auto field = [&] {
        size_t start = i;
        while (i < firstLine.size() && !isSpace(firstLine[i])) ++i;
        return firstLine.substr(start, i - start);
    };
    skipSpace();
    if (field().empty()) return 0;
    skipSpace();
    std::string_view second = field();
    int64_t code = 0;
    if (second.empty() || !parseInt64(second, code)) return 0;
    if (code < -2147483647 || code > 2147483647) return 0;
    return int(code);
}

bool containsLower(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return false;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        size_t k = 0;
        while (k < needle.size()) {
            char c = haystack[i + k];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != needle[k]) break;
            ++k;
        }
        if (k == needle.size()) return true;
    }
    return false;
}

}  // namespace

Result<RawResponse> parseRawResponse(std::string_view raw) {
    // The header ends at the first blank line, whether its lines end in CR LF
    // or (SHOUTcast v1's "ICY 200 OK") in a bare LF. Taking whichever comes
    // first keeps a CR LF CR LF inside an LF-only answer's body from eating
    // the start of that body.
    size_t crlf = raw.find("\r\n\r\n");
    size_t lflf = raw.find("\n\n");
    size_t end = std::string_view::npos;
    size_t sep = 0;
    if (crlf != std::string_view::npos && (lflf == std::string_view::npos || crlf < lflf)) {
        end = crlf;
        sep = 4;
    } else if (lflf != std::string_view::npos) {
        end = lflf;
        sep = 2;
    }
    if (end == std::string_view::npos) return Fail("no HTTP header terminator in response");

    std::string_view header = raw.substr(0, end);
    std::string_view body = raw.substr(end + sep);
    std::string_view firstLine = header.substr(0, header.find('\n'));

    RawResponse r;
    r.status = statusOf(firstLine);
    if (containsLower(header, "transfer-encoding: chunked")) {
        r.body = dechunk(body);
    } else {
        r.body = std::string(body);
    }
    return r;
}

std::string rawRequest(std::string_view path, std::string_view hostPort, std::string_view ua,
                       const Stream* authFor) {
    std::string req = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: {}\r\nAccept: */*\r\n"
                                  "Accept-Encoding: identity\r\n",
                                  path, hostPort, ua);
    if (authFor != nullptr) {
        req += fmt::format("Authorization: Basic {}\r\n", EncodeBase64(adminUser(*authFor) + ":" + authFor->AdminPass));
    }
    req += "Connection: close\r\n\r\n";
    return req;
}

}  // namespace sonarik::collect
