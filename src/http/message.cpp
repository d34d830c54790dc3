// Request and response helpers: query and form decoding, Basic-auth parsing,
// header access without regard to case.
#include "http/message.h"

#include <algorithm>

#include "base/base64.h"
#include "base/percent.h"
#include "base/text.h"

namespace sonarik::http {

namespace {

// Header names are ASCII; the C library's tolower would consult the locale for each byte.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Scans in arrival order, so of several pairs with the same name the first one wins. A name that
// is absent and one with an empty value both give "", and only HasQuery or Has tells them apart.
std::string firstOf(const Values& values, std::string_view name) {
    for (const auto& [k, v] : values)
        if (k == name) return v;
    return "";
}

}  // namespace

// Orders names by their lower-case ASCII form, so "Content-Type" and "content-type" are one key in
// Headers while the stored spelling stays as it was given.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

std::string Request::Query(std::string_view name) const { return firstOf(query, name); }

bool Request::HasQuery(std::string_view name) const {
    return std::any_of(query.begin(), query.end(), [&](const auto& kv) { return kv.first == name; });
}

std::string Request::Header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

std::string Request::MediaType() const {
    const std::string type = Header("Content-Type");
    // Without a ';' find gives npos and substr keeps the whole value. "Text/HTML; charset=x"
    // becomes "text/html", so callers can compare with ==.
    return LowerASCII(TrimSpace(std::string_view(type).substr(0, type.find(';'))));
}

std::optional<BasicCredentials> ParseBasicAuth(const Request& r) {
    std::string h = r.Header("Authorization");
    constexpr std::string_view kPrefix = "basic ";
    if (h.size() < kPrefix.size() || !EqualFold(std::string_view(h).substr(0, kPrefix.size()), kPrefix))
        return std::nullopt;
    auto decoded = DecodeBase64(std::string_view(h).substr(kPrefix.size()));
    if (!decoded) return std::nullopt;
    // Only the first colon separates: "ann:a:b" gives user "ann" and password "a:b". Either side
    // may be empty.
    size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::optional<std::string> ParseBearerToken(const Request& r) {
    std::string h = r.Header("Authorization");
    constexpr std::string_view kPrefix = "bearer ";
    // Unlike the Basic check, a header that is just the prefix is refused here; the test after
    // trimming catches one followed by blanks alone.
    if (h.size() <= kPrefix.size() || !EqualFold(std::string_view(h).substr(0, kPrefix.size()), kPrefix))
        return std::nullopt;
    std::string_view token = TrimSpace(std::string_view(h).substr(kPrefix.size()));
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

std::string Form::Value(std::string_view name) const { return firstOf(values_, name); }

bool Form::Has(std::string_view name) const {
    return std::any_of(values_.begin(), values_.end(), [&](const auto& kv) { return kv.first == name; });
}

Result<Form> ReadForm(Request& r, size_t maxBodyBytes) {
    Form form;
    // A body of another type is left unread with readBody still set, so the handler can read it
    // itself afterwards.
    if (r.readBody && r.MediaType() == "application/x-www-form-urlencoded") {
        std::string body;
        bool tooLarge = false;
        bool ok = r.readBody([&](std::string_view piece) {
            // Tested before the append, so body never grows past the limit: with a limit of 10 and
            // 8 bytes held, a piece of 3 is refused and one of 2 still fits.
            if (body.size() + piece.size() > maxBodyBytes) {
                tooLarge = true;
                return false;
            }
            body.append(piece);
            return true;
        });
        r.readBody = nullptr;  // the body is consumed
        // Comes before the check of ok, because stopping the receiver makes readBody return false
        // as well, and that would be reported as a lost connection.
        if (tooLarge) return Fail("form too large");
        if (!ok) return Fail("read form: connection lost");
        form.values_ = ParseQuery(body);
    }
    // Appended after the body's fields, so Value prefers the body when both carry a name.
    for (auto& kv : r.query) form.values_.push_back(kv);
    return form;
}

void Response::SetHeader(std::string_view name, std::string value) {
    auto range = headers.equal_range(name);
    headers.erase(range.first, range.second);
    headers.emplace(std::string(name), std::move(value));
}

std::string Response::Header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

void Response::Error(int code, std::string_view text) {
    status = code;
    SetHeader("Content-Type", "text/plain; charset=utf-8");
    SetHeader("X-Content-Type-Options", "nosniff");
    body.assign(text);
    body += '\n';
    // Exchange::send looks at stream first, then shared, then body; either one left set would be
    // sent in place of this text.
    stream = nullptr;
    shared = nullptr;
}

void Response::Redirect(int code, std::string location) {
    status = code;
    SetHeader("Location", std::move(location));
    body.clear();
    stream = nullptr;
    shared = nullptr;
}

std::string DecodeQueryComponent(std::string_view s) { return PercentDecode(s, Blank::kPlus); }

Values ParseQuery(std::string_view raw) {
    Values out;
    while (!raw.empty()) {
        size_t amp = raw.find('&');
        std::string_view pair = raw.substr(0, amp);
        // The last pair needs its own case: npos + 1 wraps to 0, which would yield the same text
        // again and never end the loop.
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (pair.empty()) continue;
        // Splitting comes before decoding, so an escaped '&' or '=' stays data: "a=b%3Dc" gives
        // "a" and "b=c". A pair without '=' becomes a name with an empty value.
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        out.emplace_back(DecodeQueryComponent(key), DecodeQueryComponent(value));
    }
    return out;
}

std::string EncodeQueryComponent(std::string_view s) { return PercentEncode(s, {}, Blank::kPlus); }

}  // namespace sonarik::http
