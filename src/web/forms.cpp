// Reading the forms of the configuration and maintenance actions: a body is
// read whole (or drained when too large, so the browser still gets the answer)
// and refused unless every field is text a browser would send.
#include "web/forms.h"

#include <charconv>

#include "base/percent.h"
#include "base/utf8.h"

namespace sonarik::web {

namespace {

// Valid UTF-8 without control characters other than tab, CR and LF: what a
// browser sends from a text field.
bool formText(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t r;
        size_t n = DecodeUTF8(s, i, r);
        if (n == 0 || (r < 0x20 && r != '\t' && r != '\r' && r != '\n') || r == 0x7F) return false;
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

std::string urlMsg(std::string_view text) { return PercentEncode(text); }

}  // namespace sonarik::web
