// Form field reading for the configuration and maintenance actions.
#include "web/forms.h"

#include <charconv>

namespace sonarik::web {

namespace {

// Valid UTF-8 without control characters other than tab, CR and LF: what a
// browser sends from a text field.
bool formText(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return false;
            ++i;
            continue;
        }
        size_t n;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
        else return false;
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n;
    }
    return true;
}

}  // namespace

std::optional<Form> ReadActionForm(Response& w, Request& r) {
    if (r.readBody) {
        // Read here rather than in ReadForm, so that the rest of a body that is
        // too large is still read (and dropped): a server that answers while
        // the client is still sending and then closes makes the client lose
        // the answer. Past kMaxDrainBytes the connection is given up.
        std::string body;
        bool tooLarge = false;
        size_t dropped = 0;
        bool ok = r.readBody([&](std::string_view piece) {
            if (!tooLarge && body.size() + piece.size() <= kMaxFormBytes) {
                body.append(piece);
                return true;
            }
            tooLarge = true;
            dropped += piece.size();
            return dropped <= kMaxDrainBytes;
        });
        if (tooLarge) {
            w.Error(413, "form too large");
            return std::nullopt;
        }
        if (!ok) {
            w.Error(400, "bad request: connection lost while reading the form");
            return std::nullopt;
        }
        r.readBody = [body = std::move(body)](const BodyReceiver& receive) { return receive(body); };
    }
    auto form = ReadForm(r, kMaxFormBytes);
    if (!form) {
        if (form.error().message() == "form too large") w.Error(413, "form too large");
        else w.Error(400, "bad request: " + form.error().message());
        return std::nullopt;
    }
    for (const auto& [name, value] : form->All()) {
        if (!formText(name) || !formText(value)) {
            w.Error(400, "bad request: form fields must be text");
            return std::nullopt;
        }
    }
    return std::move(*form);
}

std::optional<int64_t> ParseWhole(std::string_view s) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

int64_t WholeOrZero(std::string_view s) { return ParseWhole(s).value_or(0); }

bool Checked(const Form& f, std::string_view name) { return f.Value(name) == "on"; }

std::string urlMsg(std::string_view text) {
    std::string encoded = EncodeQueryComponent(text);
    std::string out;
    out.reserve(encoded.size());
    for (char c : encoded) {
        if (c == '+') out += "%20";
        else out += c;
    }
    return out;
}

}  // namespace sonarik::web
