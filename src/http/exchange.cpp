// One request's way through the server: its head read into a Request and
// checked, its body handed to the handler's thread piece by piece (the
// connection suspended while the handler is behind), and its answer queued,
// a streamed body going out as its producer makes it.
#include "http/exchange.h"

#include <charconv>

#include "base/percent.h"
#include "platform/network.h"

namespace sonarik::http {

namespace {

// Pieces of a body waiting for the handler, or of a streamed body waiting for
// the client, before the other side is made to wait.
constexpr size_t kPiecesAhead = 4;
// What a handler left unread of a body is read and dropped up to this, so
// that the client gets the answer; past it the connection closes.
constexpr size_t kMaxDropBytes = 64 << 20;
// The pieces in which the post processor hands a multipart body's parts over.
constexpr size_t kMultipartBuffer = 64 * 1024;

MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value, size_t valueSize) {
    static_cast<Headers*>(cls)->emplace(std::string(key, keySize), std::string(value, valueSize));
    return MHD_YES;
}

// The length a request declares for its body; 0 when it declares none.
size_t declaredLength(const Request& r) {
    const std::string length = r.Header("Content-Length");
    size_t n = 0;
    std::from_chars(length.data(), length.data() + length.size(), n);
    return n;
}

void freeString(void* s) { delete static_cast<std::string*>(s); }
void freeShared(void* s) { delete static_cast<std::shared_ptr<const std::string>*>(s); }

}  // namespace

Exchange::~Exchange() {
    if (multipart) MHD_destroy_post_processor(multipart);
}

void Exchange::ReadHead(const char* method) {
    headRead = true;
    request.method = method;
    // A fragment is the browser's own; one sent anyway is no part of the query.
    const std::string_view target = std::string_view(uri).substr(0, uri.find('#'));
    const size_t q = target.find('?');
    request.path = PercentDecode(target.substr(0, q));
    if (q != std::string::npos) request.rawQuery = target.substr(q + 1);
    request.query = ParseQuery(request.rawQuery);
    MHD_get_connection_values_n(conn, MHD_HEADER_KIND, addHeader, &request.headers);
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
        request.remoteAddr = AddressText(info->client_addr);
}

bool Exchange::RefuseHead() {
    size_t bytes = request.method.size() + uri.size() + 11;  // the request line
    for (const auto& [name, value] : request.headers) bytes += name.size() + value.size() + 4;
    if (bytes > server.limits.headBytes || request.headers.size() > server.limits.headerLines) {
        SendError(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "request header fields too large");
        return true;
    }
    // Two lengths, or a length beside a transfer coding, may be read one way
    // here and another by a proxy in front: a body could pass as a request.
    const size_t lengths = request.headers.count("Content-Length");
    const bool coded = request.headers.count("Transfer-Encoding") > 0;
    if (lengths > 1 || (lengths == 1 && coded)) {
        SendError(MHD_HTTP_BAD_REQUEST, "bad request: ambiguous message length");
        return true;
    }
    return false;
}

bool Exchange::HasBody() const { return request.headers.count("Transfer-Encoding") || declaredLength(request) > 0; }

void Exchange::StartHandler() {
    threaded = true;
    deadline = Clock::now() + server.limits.bodyDeadline +
               std::chrono::seconds(declaredLength(request) / std::max<size_t>(1, server.limits.minBodyRate));
    if (request.MediaType() == "multipart/form-data") {
        multipart = MHD_create_post_processor(
            conn, kMultipartBuffer,
            [](void* cls, MHD_ValueKind, const char* key, const char* filename, const char* contentType, const char*,
               const char* data, uint64_t off, size_t size) -> MHD_Result {
                auto* x = static_cast<Exchange*>(cls);
                return x->partSink(key, filename, contentType, std::string_view(data, size), off) ? MHD_YES : MHD_NO;
            },
            this);
    }
    if (multipart) {
        request.readMultipart = [this](const std::function<bool(const FormPart&)>& onPart, const BodyReceiver& onData) {
            return readMultipart(onPart, onData);
        };
    } else {
        request.readBody = [this](const BodyReceiver& onData) { return readBody(onData); };
    }
    server.Spawn([x = self.lock()] {
        x->server.handler(x->response, x->request);
        std::lock_guard lock(x->mu);
        x->answered = true;
        x->wake();
    });
}

bool Exchange::readBody(const std::function<bool(std::string_view)>& onPiece) {
    for (;;) {
        std::string piece;
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return !body.empty() || bodyEnd || gone || cut; });
            if (gone || cut) return false;
            if (body.empty()) return true;
            piece = std::move(body.front());
            body.pop_front();
            wake();
        }
        if (!onPiece(piece)) return false;
    }
}

bool Exchange::readMultipart(const std::function<bool(const FormPart&)>& onPart, const BodyReceiver& onData) {
    if (!multipart) return false;  // read once already
    bool inPart = false, partHasBytes = false, refused = false;
    std::string partName, partFile;
    partSink = [&](const char* key, const char* filename, const char* contentType, std::string_view data,
                   uint64_t off) {
        const std::string name = key ? key : "", file = filename ? filename : "";
        // A part begins where its offset is 0, unless the post processor is
        // still at the first bytes of the part before.
        if (off == 0 && (!inPart || partHasBytes || name != partName || file != partFile)) {
            inPart = true;
            partHasBytes = false;
            partName = name;
            partFile = file;
            if (!onPart(FormPart{name, file, contentType ? contentType : ""})) return !(refused = true);
        }
        if (data.empty()) return true;
        partHasBytes = true;
        if (!onData(data)) return !(refused = true);
        return true;
    };
    const bool read = readBody([&](std::string_view piece) {
        return MHD_post_process(multipart, piece.data(), piece.size()) == MHD_YES && !refused;
    });
    // Done with here, while what partSink refers to still stands.
    MHD_destroy_post_processor(multipart);
    multipart = nullptr;
    partSink = nullptr;
    return read && !refused;
}

bool Exchange::TakeBody(const char* data, size_t size) {
    std::lock_guard lock(mu);
    if (answered) {
        dropped += size;
        return true;
    }
    if (body.size() >= kPiecesAhead) {
        sleep();
        return false;
    }
    body.emplace_back(data, size);
    cv.notify_all();
    return true;
}

bool Exchange::BodyEnded() {
    std::lock_guard lock(mu);
    bodyEnd = true;
    cv.notify_all();
    if (answered) return true;
    sleep();
    return false;
}

bool Exchange::DroppedTooMuch() {
    std::lock_guard lock(mu);
    return dropped > kMaxDropBytes;
}

void Exchange::CutOff() {
    std::lock_guard lock(mu);
    cut = true;
    cv.notify_all();
}

void Exchange::wake() {
    if (!suspended || gone) return;
    suspended = false;
    MHD_resume_connection(conn);
}

void Exchange::sleep() {
    suspended = true;
    MHD_suspend_connection(conn);
}

void Exchange::Gone() {
    std::lock_guard lock(mu);
    gone = true;
    cv.notify_all();
}

MHD_Result Exchange::SendError(int status, std::string_view text) {
    Response w;
    w.Error(status, text);
    w.SetHeader("Connection", "close");
    return send(w);
}

MHD_Result Exchange::send(Response& w) {
    MHD_Response* answer;
    if (w.stream) {
        answer = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, kMultipartBuffer,
            [](void* cls, uint64_t, char* buf, size_t max) -> ssize_t {
                return (*static_cast<std::shared_ptr<Exchange>*>(cls))->ReadStream(buf, max);
            },
            new std::shared_ptr<Exchange>(self.lock()),
            [](void* cls) { delete static_cast<std::shared_ptr<Exchange>*>(cls); });
    } else if (w.shared) {
        // The library only reads a buffer it is given; the cast is its signature's.
        answer = MHD_create_response_from_buffer_with_free_callback_cls(
            w.shared->size(), const_cast<char*>(w.shared->data()), freeShared,
            new std::shared_ptr<const std::string>(w.shared));
    } else {
        auto* bytes = new std::string(std::move(w.body));
        answer =
            MHD_create_response_from_buffer_with_free_callback_cls(bytes->size(), bytes->data(), freeString, bytes);
    }
    if (!answer) return MHD_NO;
    for (const auto& [name, value] : w.headers) MHD_add_response_header(answer, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(conn, static_cast<unsigned>(w.status), answer);
    MHD_destroy_response(answer);
    if (queued == MHD_YES && w.stream) server.Spawn([x = self.lock()] { x->produce(); });
    return queued;
}

void Exchange::produce() {
    try {
        response.stream([this](std::string_view piece) {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return out.size() < kPiecesAhead || gone; });
            if (gone) return false;
            if (piece.empty()) return true;
            out.emplace_back(piece);
            wake();
            return true;
        });
    } catch (...) {
        std::lock_guard lock(mu);
        failed = true;
    }
    std::lock_guard lock(mu);
    produced = true;
    wake();
}

ssize_t Exchange::ReadStream(char* buf, size_t max) {
    std::lock_guard lock(mu);
    if (out.empty()) {
        if (produced) return failed ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
        sleep();
        return 0;
    }
    const std::string& piece = out.front();
    const size_t n = std::min(max, piece.size() - outAt);
    std::copy_n(piece.data() + outAt, n, buf);
    outAt += n;
    if (outAt == piece.size()) {
        out.pop_front();
        outAt = 0;
        cv.notify_all();
    }
    return static_cast<ssize_t>(n);
}

}  // namespace sonarik::http
