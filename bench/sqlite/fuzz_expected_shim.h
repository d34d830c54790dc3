// Force-included into the fuzz target only. clang 14, the one clang here, cannot
// compile libstdc++ 12's <expected> (it needs conditionally trivial special
// members), so this supplies the small part of std::expected that the reader
// uses when the library's own is missing. With a complete <expected> it does nothing.
#pragma once

#include <version>

#if !defined(__cpp_lib_expected)
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Wraps an error so that expected can tell it from a value even when T and E are the same type.
// The rvalue error() lets expected move the payload out instead of copying it.
template <class E>
class unexpected {
public:
    constexpr explicit unexpected(E e) : e_(std::move(e)) {}
    constexpr const E& error() const& { return e_; }
    constexpr E& error() & { return e_; }
    constexpr E&& error() && { return std::move(e_); }

private:
    E e_;
};
// Deduction by value decays arrays: unexpected("bad") is an unexpected<const char*>, which an
// expected<T, std::string> still accepts through its constructor template over G.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T>
inline constexpr bool shim_is_unexpected = false;
template <class E>
inline constexpr bool shim_is_unexpected<unexpected<E>> = true;

// Keeps the value at variant index 0 and the error at index 1. Access goes by index, since access
// by type would not compile when T and E are the same.
template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    expected()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    // The two exclusions keep this greedy template from taking over copies of expected itself and
    // errors, which must reach the constructors below even when T could be built from them.
    template <class U = T>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, expected> &&
                 !shim_is_unexpected<std::remove_cvref_t<U>>)
    expected(U&& u) : v_(std::in_place_index<0>, std::forward<U>(u)) {}
    template <class G>
    expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // Without a value this aborts, where the standard's value() throws. The * and -> operators
    // also come through check().
    T& value() & { return get<0>(check()); }
    const T& value() const& { return get<0>(check()); }
    T&& value() && { return std::move(get<0>(check())); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    E& error() & { return get<1>(v_); }
    const E& error() const& { return get<1>(v_); }
    E&& error() && { return std::move(get<1>(v_)); }

private:
    std::variant<T, E>& check() {
        if (!has_value()) std::abort();
        return v_;
    }
    const std::variant<T, E>& check() const {
        if (!has_value()) std::abort();
        return v_;
    }
    std::variant<T, E> v_;
};

// Here an empty optional means success, so a default-constructed object is a success. Call error()
// only after has_value() has returned false.
template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    expected() = default;
    template <class G>
    expected(const unexpected<G>& u) : e_(u.error()) {}
    template <class G>
    expected(unexpected<G>&& u) : e_(std::move(u).error()) {}

    bool has_value() const { return !e_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const {
        if (!has_value()) std::abort();
    }
    E& error() & { return *e_; }
    const E& error() const& { return *e_; }
    E&& error() && { return std::move(*e_); }

private:
    std::optional<E> e_;
};

}  // namespace std
#endif
