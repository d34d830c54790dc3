// One HTTP exchange as the pages see it: a Request with the decoded path,
// query values, headers and a body that is read on demand, and a Response
// that collects status, headers and body (or a streamed body produced piece
// by piece after the handler returns). The server (server.h) fills and sends
// them; handlers and tests never see the HTTP library.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace sonarik::http {

struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// Name/value pairs in the order they came (query string, form body).
using Values = std::vector<std::pair<std::string, std::string>>;

// Receives body bytes as they arrive; false stops the reading.
using BodyReceiver = std::function<bool(std::string_view)>;

// One part of a multipart/form-data body, announced before its bytes.
struct FormPart {
    std::string name;
    std::string filename;
    std::string contentType;
};

struct Request {
    std::string method;      // "GET", "POST", ...
    std::string path;        // decoded, as received (not cleaned)
    std::string rawQuery;    // the text after '?', undecoded
    Values query;            // decoded query values
    Headers headers;
    std::string remoteAddr;

    // Hands the raw body to the receiver; set by the server when the
    // request carries a body that is not multipart. False on a read failure.
    std::function<bool(const BodyReceiver&)> readBody;
    // Walks a multipart/form-data body: onPart before each part's bytes, then
    // the bytes to onData. Set only for multipart bodies.
    std::function<bool(const std::function<bool(const FormPart&)>& onPart, const BodyReceiver& onData)>
        readMultipart;

    // The first query value of that name, or "" when absent.
    std::string Query(std::string_view name) const;
    bool HasQuery(std::string_view name) const;
    // The first header of that name (case-insensitive), or "".
    std::string Header(std::string_view name) const;
    // The Content-Type without its parameters, lower-case ("" when none).
    std::string MediaType() const;
};

// Basic-auth credentials of a request, when it carries well-formed ones.
struct BasicCredentials {
    std::string user;
    std::string password;
};
std::optional<BasicCredentials> ParseBasicAuth(const Request& r);
// The token of an "Authorization: Bearer <token>" header, when the request carries one.
std::optional<std::string> ParseBearerToken(const Request& r);

// The submitted fields of a form: the URL-encoded body first, then the query
// string, so that a field may come from either whatever the method.
class Form {
public:
    // The first value of that name, or "".
    std::string Value(std::string_view name) const;
    bool Has(std::string_view name) const;
    const Values& All() const { return values_; }

private:
    friend Result<Form> ReadForm(Request& r, size_t maxBodyBytes);
    Values values_;
};
// Reads an application/x-www-form-urlencoded body (at most maxBodyBytes; more
// is an error) and the query values. Other body types contribute nothing.
Result<Form> ReadForm(Request& r, size_t maxBodyBytes = 1 << 20);

// Produces a streamed body: calls write with each piece; write returns false
// when the client has gone, after which the producer should stop.
using BodyProducer = std::function<void(const std::function<bool(std::string_view)>& write)>;

// A streamed body gathered into pieces of about 64 KiB: a row costs an append,
// a full piece one write.
class ChunkedBody {
public:
    explicit ChunkedBody(const std::function<bool(std::string_view)>& write) : write_(write) {}
    std::string& buf() { return buf_; }
    // Sends the piece once it is full; false once the client has gone.
    bool Flow() {
        if (buf_.size() < kChunk) return open_;
        open_ = write_(buf_);
        buf_.clear();
        return open_;
    }
    // Sends what is left, unless the client has gone.
    void Finish() {
        if (open_ && !buf_.empty()) open_ = write_(buf_);
        buf_.clear();
    }
    bool Open() const { return open_; }

private:
    static constexpr size_t kChunk = 64 * 1024;
    const std::function<bool(std::string_view)>& write_;
    std::string buf_;
    bool open_ = true;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // When set, the body is produced after the handler returns, on a thread
    // of its own, and sent in pieces as the client takes them; body must then
    // be empty.
    BodyProducer stream;
    // When set, the body: bytes shared with a cache rather than copied into
    // every answer; body must then be empty.
    std::shared_ptr<const std::string> shared;

    // Replaces every header of that name.
    void SetHeader(std::string_view name, std::string value);
    std::string Header(std::string_view name) const;
    void Write(std::string_view text) { body.append(text); }
    // A plain-text answer: status, "text/plain; charset=utf-8" and the text
    // followed by a line feed.
    void Error(int code, std::string_view text);
    // A redirect to location with the given status (301, 303, ...).
    void Redirect(int code, std::string location);
};

// Query-string decoding ("+" is a blank, %XX a byte); malformed escapes are kept as they are.
std::string DecodeQueryComponent(std::string_view s);
Values ParseQuery(std::string_view rawQuery);
// Percent-encodes everything but unreserved characters (blank as "+").
std::string EncodeQueryComponent(std::string_view s);

}  // namespace sonarik::http
