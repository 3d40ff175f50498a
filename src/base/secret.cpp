#include "base/secret.h"

#include <cassert>
#include <sodium.h>

namespace zorv {

void wipe(void* data, std::size_t size)
{
    sodium_memzero(data, size);
}

namespace {

// The capacity of an empty string: whatever fits in the object itself.
std::size_t inline_capacity()
{
    static std::size_t const capacity = SecretString().capacity();
    return capacity;
}

} // namespace

Secret::Secret(std::string_view text)
{
    append(text);
}

Secret::Secret(Secret const& other)
{
    append(other.view());
}

// A moved-from string falls back to its empty in-object buffer; keep_off_object moves it to the
// heap again before it next takes characters.
Secret::Secret(Secret&& other) noexcept
    : m_text(std::move(other.m_text))
{
}

Secret& Secret::operator=(Secret const& other)
{
    if (this != &other) {
        clear();
        append(other.view());
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other) {
        clear();
        m_text = std::move(other.m_text);
    }
    return *this;
}

void Secret::append(std::string_view text)
{
    keep_off_object();
    m_text.append(text);
}

void Secret::reserve(std::size_t capacity)
{
    keep_off_object();
    m_text.reserve(capacity);
}

void Secret::clear()
{
    wipe(m_text.data(), m_text.size());
    m_text.clear();
}

void Secret::keep_off_object()
{
    // A capacity above the in-object one can only be a heap block; nothing here ever shrinks it.
    if (m_text.capacity() > inline_capacity())
        return;
    assert(m_text.empty());
    m_text.reserve(inline_capacity() + 1);
}

} // namespace zorv
