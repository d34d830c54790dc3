// Reading the fields of the configuration forms: the submitted form with its
// size and text checks, whole numbers and check boxes as the forms send them,
// and urlMsg for the messages that travel back in a redirect's query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/http.h"

namespace sonarik::web {

// The largest form body an action reads; the forms send a few hundred bytes.
inline constexpr size_t kMaxFormBytes = 64 * 1024;
// How much of a larger body is read and dropped before the connection is given up.
inline constexpr size_t kMaxDrainBytes = 64 << 20;

// The submitted form of an action. A body over kMaxFormBytes is answered with
// 413, one that cannot be read or whose fields are not text (invalid UTF-8,
// control characters other than tab and line breaks) with 400; then nullopt.
std::optional<Form> ReadActionForm(Response& w, Request& r);

// A decimal whole number with an optional sign; nullopt when empty, not a
// number or out of range.
std::optional<int64_t> ParseWhole(std::string_view s);
// ParseWhole, with 0 for what does not read.
int64_t WholeOrZero(std::string_view s);
// A check box is on only when its value is exactly "on".
bool Checked(const Form& f, std::string_view name);

// Percent-encodes text for a query value, a blank as %20 (never "+").
std::string urlMsg(std::string_view text);

}  // namespace sonarik::web
