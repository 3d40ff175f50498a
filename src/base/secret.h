// Buffers for secret material: tokens, stored credentials, response bodies.
//
// Every byte that held a secret is overwritten with zeros before its memory is released.
//
// - ZeroingAllocator wipes each block before it goes back to the heap. It serves any standard
//   container, and nlohmann::basic_json as both its string allocator and its AllocatorType:
//   basic_json<std::map, std::vector, SecretString, bool, std::int64_t, std::uint64_t, double,
//   ZeroingAllocator> keeps every node, and so every string object, in wiped memory.
// - Secret is the text type for secrets held in our own objects. A plain std::string keeps short
//   texts inside the object itself (the small-string buffer), which no allocator sees; Secret
//   keeps its characters on the wiping heap at every size, and wipes them early on clear and
//   assignment as well.
//
// Not thread-safe: a Secret is a value, guarded by whoever owns it.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

namespace zorv {

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size);

// Where ZeroingAllocator takes its memory from: the global heap.
struct HeapMemory {
    static void* allocate(std::size_t bytes) { return ::operator new(bytes); }
    static void release(void* block, std::size_t) noexcept { ::operator delete(block); }
};

// A standard allocator that wipes each block before handing it to `Memory`. `Memory` is a
// parameter so tests can look at a block between the wipe and its release.
template<typename T, typename Memory = HeapMemory>
class BasicZeroingAllocator {
public:
    using value_type = T;

    BasicZeroingAllocator() = default;
    template<typename U>
    BasicZeroingAllocator(BasicZeroingAllocator<U, Memory> const&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(Memory::allocate(count * sizeof(T)));
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        wipe(block, count * sizeof(T));
        Memory::release(block, count * sizeof(T));
    }

    template<typename U>
    friend bool operator==(BasicZeroingAllocator const&, BasicZeroingAllocator<U, Memory> const&) noexcept
    {
        return true;
    }
};

// One template parameter, so it fits nlohmann::basic_json's AllocatorType.
template<typename T>
using ZeroingAllocator = BasicZeroingAllocator<T, HeapMemory>;

// A std::basic_string whose heap blocks are wiped. Its small-string buffer is not: use it only
// where the string object itself lives in zeroing memory (inside a zeroing container or JSON
// value); everywhere else use Secret.
using SecretString = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

class Secret {
public:
    Secret() noexcept = default;
    explicit Secret(std::string_view text);
    Secret(Secret const& other);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret const& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() = default;

    std::string_view view() const { return m_text; }
    // NUL-terminated.
    char const* data() const { return m_text.c_str(); }
    std::size_t size() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }

    void append(std::string_view text);
    void reserve(std::size_t capacity);
    // Wipes the characters, keeps the storage.
    void clear();

    friend bool operator==(Secret const& a, Secret const& b) { return a.view() == b.view(); }

private:
    void keep_off_object();

    // Invariant: either empty, or the characters live in a heap block (never in the object).
    SecretString m_text;
};

} // namespace zorv
