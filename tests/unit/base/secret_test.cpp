/*
 * Checks that memory which held secret characters is zeroed before it is given back, and that a
 * Secret keeps its characters outside the object itself. The allocator tests plug a recording
 * memory source into BasicZeroingAllocator; it inspects each block on release and keeps its totals
 * in static counters, so each of those tests resets them first. The Secret tests compare
 * addresses, then check copying, moving, clearing and reserving.
 */
#include "base/secret.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zorv {
namespace {

// Looks at every block between the allocator's wipe and its release.
struct RecordingMemory {
    static inline std::size_t released = 0;
    static inline std::size_t released_dirty = 0;

    static void* allocate(std::size_t bytes) { return ::operator new(bytes); }
    // The scan has to come before the delete, because the block may not be read afterwards. It
    // covers all the bytes of the block, so spare capacity that was left unwiped counts as dirty
    // too.
    static void release(void* block, std::size_t bytes) noexcept
    {
        auto const* first = static_cast<unsigned char const*>(block);
        ++released;
        if (std::any_of(first, first + bytes, [](unsigned char byte) { return byte != 0; }))
            ++released_dirty;
        ::operator delete(block);
    }
    static void reset() { released = released_dirty = 0; }
};

template<typename T>
using RecordingAllocator = BasicZeroingAllocator<T, RecordingMemory>;
using RecordingString = std::basic_string<char, std::char_traits<char>, RecordingAllocator<char>>;

// Compares addresses as integers, since ordering pointers into unrelated objects with < gives no
// dependable result. The range is half-open: for a 32-byte object at 1000, addresses 1000 to 1031
// are inside and 1032 is not.
bool stored_inside(void const* characters, void const* object, std::size_t object_size)
{
    auto const at = reinterpret_cast<std::uintptr_t>(characters);
    auto const begin = reinterpret_cast<std::uintptr_t>(object);
    return at >= begin && at < begin + object_size;
}

bool stored_inside(Secret const& secret)
{
    return stored_inside(secret.data(), &secret, sizeof secret);
}

// Well beyond what common std::basic_string implementations hold inline, so a string with this
// text has to allocate.
constexpr std::string_view long_text = "a text long enough to need a heap block of its own, surely";

TEST(ZeroingAllocator, WipesEveryBlockBeforeReleasingIt)
{
    RecordingMemory::reset();
    {
        RecordingString text(long_text);
        text.append(long_text); // grows: the old block goes back
        text.append(long_text);
    }
    // At least one block is outgrown by the appends and the last one is freed by the destructor,
    // which is why the counters are read after the scope has closed.
    EXPECT_GE(RecordingMemory::released, 2u);
    EXPECT_EQ(RecordingMemory::released_dirty, 0u);
}

// Releases a block directly, with no allocator to wipe it. Without this proof that dirt is
// noticed, a count of zero in the other tests would mean little.
TEST(ZeroingAllocator, RecorderNoticesAnUnwipedBlock)
{
    RecordingMemory::reset();
    auto* block = RecordingMemory::allocate(8);
    std::fill_n(static_cast<char*>(block), 8, 'x');
    RecordingMemory::release(block, 8);
    EXPECT_EQ(RecordingMemory::released_dirty, 1u);
}

TEST(ZeroingAllocator, HoldsAWholeJsonDocument)
{
    using Json = nlohmann::basic_json<std::map, std::vector, RecordingString, bool, std::int64_t, std::uint64_t, double,
        RecordingAllocator>;
    RecordingMemory::reset();
    {
        constexpr std::string_view text
            = R"({"access_token":"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk","user_id":"u1","expires_in":300,"list":["a",{"b":null}]})";
        auto json = Json::parse(text);
        EXPECT_EQ(json["user_id"].get_ref<RecordingString const&>(), "u1");
        EXPECT_EQ(json["expires_in"].get<std::uint64_t>(), 300u);
        // The dump is itself a RecordingString, so its buffer is checked on release like the rest
        // of the document.
        auto const dumped = json.dump();
        // Object members live in a std::map and come out sorted by key, so user_id moves from
        // second place to last.
        EXPECT_EQ(std::string_view(dumped), R"({"access_token":"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk","expires_in":300,"list":["a",{"b":null}],"user_id":"u1"})");
    }
    // Map nodes, array storage and every string object, short ones included, went through it.
    EXPECT_GE(RecordingMemory::released, 10u);
    EXPECT_EQ(RecordingMemory::released_dirty, 0u);
}

TEST(Secret, NeverKeepsCharactersInsideTheObject)
{
    // The detector itself: a short std::basic_string does keep them inside.
    SecretString plain("ab");
    // If a two-character string were not stored inline here, the checks below could pass without
    // proving anything, so the test stops.
    ASSERT_TRUE(stored_inside(plain.data(), &plain, sizeof plain));

    // Two characters would fit inside an ordinary string object, which makes short content the
    // case that matters.
    Secret constructed(std::string_view("ab"));
    EXPECT_FALSE(stored_inside(constructed));

    Secret appended;
    appended.append("c");
    EXPECT_FALSE(stored_inside(appended));

    Secret copied(constructed);
    EXPECT_FALSE(stored_inside(copied));

    Secret copy_assigned;
    copy_assigned = constructed;
    EXPECT_FALSE(stored_inside(copy_assigned));

    Secret source(std::string_view("xy"));
    Secret moved(std::move(source));
    EXPECT_FALSE(stored_inside(moved));
    source.append("z"); // a moved-from Secret takes characters again
    EXPECT_FALSE(stored_inside(source));

    Secret move_assigned(std::string_view("old"));
    move_assigned = std::move(moved);
    EXPECT_FALSE(stored_inside(move_assigned));
    moved.append("again");
    EXPECT_FALSE(stored_inside(moved));

    // Starts with a long text so that the single character appended after clear would reveal a
    // return to inline storage.
    Secret cleared { long_text };
    cleared.clear();
    cleared.append("d");
    EXPECT_FALSE(stored_inside(cleared));
}

TEST(Secret, BehavesAsAValue)
{
    Secret a(std::string_view("token"));
    Secret b = a;
    b.append("-more");
    EXPECT_EQ(a.view(), "token");
    EXPECT_EQ(b.view(), "token-more");
    // A string_view made from a bare pointer runs to the first NUL, so this holds only if the
    // terminator directly follows the last character.
    EXPECT_EQ(std::string_view(b.data()), "token-more"); // NUL-terminated

    Secret c(std::move(b));
    EXPECT_EQ(c.view(), "token-more");
    // The standard strings leave a moved-from object's content unspecified; Secret is held to
    // being empty.
    EXPECT_TRUE(b.empty());

    a = std::move(c);
    EXPECT_EQ(a.view(), "token-more");
    EXPECT_TRUE(c.empty());

    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a, Secret());

    Secret big;
    // Reserved space must not count as content: the view has to end where the appended text does.
    big.reserve(1000);
    big.append(long_text);
    EXPECT_EQ(big.view(), long_text);
}

TEST(Secret, WipeClearsTheBytes)
{
    unsigned char bytes[16];
    // Starts from a non-zero pattern, so a wipe that did nothing would be noticed.
    std::fill(std::begin(bytes), std::end(bytes), 0xAB);
    wipe(bytes, sizeof bytes);
    EXPECT_TRUE(std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char byte) { return byte == 0; }));
}

} // namespace
} // namespace zorv
