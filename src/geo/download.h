// Fetching the geo database: the candidate addresses of a template, the HTTP
// GET with its limits, and gzip decompression of all members.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "geo/manager.h"
#include "geo/pod_array.h"

namespace sonarik::geo {

// True when text holds "{YYYY}" or "{MM}".
bool hasDatePlaceholder(std::string_view text);

// text with every "{YYYY}" replaced by the year ("%04d") and every "{MM}" by
// the month ("%02d").
std::string subDate(std::string_view text, int year, int month);

// The addresses to try, in order: the month of `now`, then, when the template
// has placeholders, the calendar month before it.
std::vector<std::string> candidateURLs(std::string_view url_template, const CivilTime& now);

// GET url with the geo updater's user agent. Fails on a transport error, a
// stop, a status other than 200 ("GET %s: HTTP %d"), a body over limits.max_body, or a
// gzip body (judged by its first two bytes) that is damaged or inflates beyond
// limits.max_inflated. Returns the body, decompressed.
Result<Bytes> fetch(const Context& ctx, const std::string& url, const DownloadLimits& limits);

// Decompresses every member of a gzip stream, keeping at most max_out bytes;
// more output than that is an error.
Result<Bytes> gunzip(std::string_view data, size_t max_out);

struct Downloaded {
    Bytes data;
    std::string url;  // the address that answered
};

// Fetches the candidates of the template for the local time `now` in order;
// the first that succeeds wins, else the last failure is returned. A stop
// ends the round at once.
Result<Downloaded> download(const Context& ctx, std::string_view url_template, const CivilTime& now,
                            const DownloadLimits& limits);

}  // namespace sonarik::geo
