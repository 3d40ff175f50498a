// Result<T>: a value, or one fixed user text.
//
// Every operation that can fail returns a Result. The failure side is an Error, which can only be
// made from a string literal, so a message shown to the user is always one of the program's own
// sentences and never a system error or a dynamic string. A string literal converts to neither side:
// write Error("...") for a failure. Propagate with TRY.
#pragma once

#include <cassert>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorv {

class Error {
public:
    // Only constant arrays (string literals) bind here. Reading every character makes a mutable
    // array (a static buffer written at run time) no constant expression, so it is refused too, as
    // is an array that is not one terminated text.
    template<std::size_t N>
    consteval Error(char const (&text)[N])
        : m_text(text, N - 1)
    {
        for (std::size_t i = 0; i < N; ++i) {
            if ((text[i] == '\0') != (i == N - 1))
                throw "an Error is made from one string literal";
        }
    }

    constexpr std::string_view text() const { return m_text; }

    // The same sentence for a failure of the moment: nothing answered, or not in time, or not in
    // full (a connection, a time-out, a server error, a service that is not running). Trying again
    // later may succeed, and nothing was refused, so a caller keeps what it would otherwise give up.
    constexpr Error as_transient() const
    {
        Error copy = *this;
        copy.m_transient = true;
        return copy;
    }
    constexpr bool transient() const { return m_transient; }

    // Two failures are the same when they say the same sentence, whatever their kind.
    friend constexpr bool operator==(Error const& a, Error const& b) { return a.m_text == b.m_text; }

private:
    std::string_view m_text;
    bool m_transient { false };
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_storage(std::in_place_index<1>, error)
    {
    }
    template<typename U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Error> && !std::is_array_v<std::remove_cvref_t<U>>)
    Result(U&& value)
        : m_storage(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    // A string literal is never a value, whatever T could be made from it (std::string, string_view,
    // bool): it reads as a failure text but would succeed. Return an Error for a failure; build a
    // text value explicitly (std::string("...")).
    template<std::size_t N>
    Result(char const (&)[N]) = delete;

    bool ok() const { return m_storage.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<0>(m_storage);
    }
    T const& value() const&
    {
        assert(ok());
        return std::get<0>(m_storage);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_storage));
    }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    Error error() const
    {
        assert(!ok());
        return std::get<1>(m_storage);
    }

    // Used by TRY.
    T release_value() { return std::move(value()); }

private:
    std::variant<T, Error> m_storage;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(error)
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    Error error() const
    {
        assert(m_failed);
        return m_error;
    }
    void release_value() { }

private:
    Error m_error { "" };
    bool m_failed { false };
};

} // namespace zorv

// Evaluates a Result expression; on failure returns its Error from the enclosing function, otherwise
// yields the value. Uses a GNU statement expression (g++ and clang both have it).
#define TRY(expression)                                        \
    ({                                                         \
        auto _zorv_result = (expression);                      \
        if (!_zorv_result.ok()) [[unlikely]]                   \
            return _zorv_result.error();                       \
        _zorv_result.release_value();                          \
    })
