// Reading a plain GET and writing a 200's header block as cpp-httplib does:
// its request line split, its header lines (trailing blanks dropped, values
// decoded, empty ones ignored), its header order (names without case, one
// value per name) and the headers it adds itself.
#include "web/http_at_once.h"

#include <algorithm>
#include <cctype>

namespace sonarik::web {

namespace {

// The library refuses longer request lines and header lines, and more
// header lines, itself.
constexpr size_t kMaxLine = 2048;
constexpr size_t kMaxHeaders = 100;

bool tokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool printable(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Headers that make the library answer differently or read on.
bool changesTheAnswer(std::string_view name, std::string_view value) {
    for (std::string_view n : {"Accept-Encoding", "Range", "Content-Length", "Transfer-Encoding", "Expect"})
        if (equalNoCase(name, n)) return true;
    return equalNoCase(name, "Connection") && value == "close";
}

}  // namespace

std::optional<Request> ReadPlainGet(std::string_view head) {
    constexpr std::string_view kMethod = "GET ", kVersion = " HTTP/1.1";
    const size_t lineEnd = head.find("\r\n");
    if (!head.starts_with(kMethod) || lineEnd == std::string_view::npos || lineEnd > kMaxLine) return std::nullopt;
    const std::string_view line = head.substr(0, lineEnd);
    if (!line.ends_with(kVersion)) return std::nullopt;
    const std::string_view target = line.substr(kMethod.size(), line.size() - kMethod.size() - kVersion.size());
    const size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    // The library decodes the path and cuts a fragment off the target.
    if (!path.starts_with('/') || path.find('%') != std::string_view::npos || !printable(target) ||
        target.find_first_of(" #") != std::string_view::npos)
        return std::nullopt;

    Request r;
    r.method = "GET";
    r.path = std::string(path);
    if (q != std::string_view::npos) r.rawQuery = std::string(target.substr(q + 1));
    r.query = ParseQuery(r.rawQuery);
    std::string_view rest = head.substr(lineEnd + 2);
    for (size_t count = 1; !rest.empty() && rest != "\r\n"; ++count) {
        const size_t end = rest.find("\r\n");
        if (end == std::string_view::npos || end > kMaxLine || count > kMaxHeaders) return std::nullopt;
        std::string_view h = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        const size_t colon = h.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = h.substr(0, colon);
        std::string_view value = h.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (!std::all_of(name.begin(), name.end(), tokenChar) || !printable(value) ||
            value.find('%') != std::string_view::npos || changesTheAnswer(name, value))
            return std::nullopt;
        if (!value.empty()) r.headers.emplace(std::string(name), std::string(value));
    }
    return r;
}

std::optional<std::string> PlainAnswerHead(const Response& head, size_t bodySize, std::string_view keepAlive) {
    if (head.status != 200) return std::nullopt;
    // Set one by one as the binding hands them over: the last value of a name stays.
    Response out;
    for (const auto& [name, value] : head.headers)
        if (name.find_first_of("\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos)
            out.SetHeader(name, value);
    out.SetHeader("Keep-Alive", std::string(keepAlive));
    if (!out.headers.contains("Content-Type") && bodySize > 0) out.SetHeader("Content-Type", "text/plain");
    out.SetHeader("Content-Length", std::to_string(bodySize));
    std::string block = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : out.headers) block.append(name).append(": ").append(value).append("\r\n");
    block += "\r\n";
    return block;
}

}  // namespace sonarik::web
