#pragma once

// Free of Qt on purpose: corvane-networkquality builds on its own and uses it with its own error type.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

struct Error;

// What a fallible operation returns: its value, or the error that kept it from one. Errors are
// returned, never thrown and never written through out-parameters: a platform call may run inside a
// coroutine or a Qt slot, where an exception would unwind through code that does not expect it.
template <typename T, typename E = Error> class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<E>>, "a value and its error must differ");

public:
    // A default value, as std::expected has.
    Result() requires std::is_default_constructible_v<T> : m_state(std::in_place_index<0>) {}
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return checked(std::get_if<0>(&m_state)); }
    const T& value() const& { return checked(std::get_if<0>(&m_state)); }
    T&& value() && { return std::move(checked(std::get_if<0>(&m_state))); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::move(value()) : std::move(fallback); }

    // Only when !ok().
    const E& error() const { return checked(std::get_if<1>(&m_state)); }
    E& error() { return checked(std::get_if<1>(&m_state)); }

    // Where the value and the error compare.
    bool operator==(const Result&) const = default;

private:
    template <typename P> static P& checked(P* p) {
        assert(p);
        return *p;
    }
    std::variant<T, E> m_state;
};

// An operation that yields nothing but may fail. Default-constructed, it succeeded.
template <typename E> class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }

    // Only when !ok().
    const E& error() const {
        assert(m_error);
        return *m_error;
    }
    E& error() {
        assert(m_error);
        return *m_error;
    }

    bool operator==(const Result&) const = default;

private:
    std::optional<E> m_error;
};

} // namespace platform
