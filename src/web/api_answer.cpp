// JSON answers and errors of the machine routes.
#include "web/api_answer.h"

#include "base/json_writer.h"

namespace sonarik::web {

bool MachinePath(std::string_view path) { return path == "/metrics" || path.starts_with("/api/"); }

namespace {

void setJSON(Response& w, int status, std::string body) {
    w.status = status;
    w.stream = nullptr;
    w.SetHeader("Content-Type", "application/json");
    // Live figures go stale within a poll, and an answer behind a token is no one else's.
    w.SetHeader("Cache-Control", "no-store");
    w.body = std::move(body);
    w.body += '\n';
}

}  // namespace

void SendJSON(Response& w, std::string body) { setJSON(w, 200, std::move(body)); }

void JSONError(Response& w, int status, std::string_view message) {
    JsonWriter j;
    j.BeginObject();
    j.Key("error");
    j.String(message);
    j.EndObject();
    setJSON(w, status, j.Take());
}

bool ReadOnlyRequest(Response& w, const Request& r) {
    if (r.method == "GET" || r.method == "HEAD") return true;
    w.SetHeader("Allow", "GET, HEAD");
    JSONError(w, 405, "method not allowed: the API only reads");
    return false;
}

}  // namespace sonarik::web
