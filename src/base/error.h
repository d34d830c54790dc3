// Failures as values. An Error carries a short lower-case message and, when it
// passes on another failure, that failure too, so "config.json: %w" keeps the
// parser's error inspectable. Result<T> is what every fallible operation returns.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace sonarik {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // The full text, wrapped errors included.
    const std::string& message() const { return message_; }
    // The error this one passes on, or nullptr.
    const Error* wrapped() const { return wrapped_.get(); }

    // "prefix: <message of cause>", keeping cause for inspection.
    static Error Wrap(std::string_view prefix, Error cause) {
        Error e(fmt::format("{}: {}", prefix, cause.message()));
        e.wrapped_ = std::make_shared<Error>(std::move(cause));
        return e;
    }

private:
    std::string message_;
    std::shared_ptr<const Error> wrapped_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// An Error made from a fmt format string.
template <typename... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Passes on an error with context: "prefix: cause".
inline std::unexpected<Error> Wrapped(std::string_view prefix, Error cause) {
    return std::unexpected(Error::Wrap(prefix, std::move(cause)));
}

inline Status Ok() { return {}; }

}  // namespace sonarik

// TRY(expr): evaluates a Result; returns its error from the enclosing function,
// or yields its value.
#define TRY(expr)                                                  \
    ({                                                             \
        auto&& try_result_ = (expr);                               \
        if (!try_result_) return std::unexpected(try_result_.error()); \
        std::move(try_result_).value();                            \
    })
