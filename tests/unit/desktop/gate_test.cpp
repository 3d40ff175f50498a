/*
 * Checks the gate that limits how often a key may pass, using a clock the tests move by hand.
 * admit records a key and returns true, or returns false while an entry for that key is younger
 * than 60 seconds. Entries leave in three ways, each with its own test: by age, by eviction once
 * 64 are held, and by forget. Since time moves only through advance, the boundaries can be tested
 * to the nanosecond.
 */
#include "desktop/gate.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zorv::desktop {
namespace {

using namespace std::chrono_literals;

// One step of a scenario: move the clock on, then try a key.
struct Step {
    Clock::Duration advance;
    char const* key;
    bool admitted;
};

// The steps of a case share one gate and one clock, so each advance adds to those before it.
struct Case {
    char const* name;
    std::vector<Step> steps;
};

TEST(Gate, AdmitsAKeyOncePerSixtySecondsOnTheMonotonicClock)
{
    // An entry blocks while its age is below 60 s and is dropped at exactly 60 s. In the case of
    // suppressed attempts the tries fall at 0, 30, 59 and 60 s; the last is admitted because age
    // counts from the admitted try, not from the refused ones.
    Case const cases[] = {
        { "10 s apart is suppressed, 61 s after the first is admitted",
            { { 0s, "qa-test", true }, { 10s, "qa-test", false }, { 51s, "qa-test", true } } },
        { "an entry aged exactly 60 s is pruned", { { 0s, "k", true }, { 60s, "k", true } } },
        { "an entry aged 59.999 s is kept", { { 0s, "k", true }, { 59'999ms, "k", false }, { 1ms, "k", true } } },
        { "one nanosecond short of 60 s is kept", { { 0s, "k", true }, { 60s - 1ns, "k", false } } },
        { "a suppressed attempt does not extend the window",
            { { 0s, "k", true }, { 30s, "k", false }, { 29s, "k", false }, { 1s, "k", true } } },
        { "keys are independent", { { 0s, "a", true }, { 1s, "b", true }, { 1s, "a", false }, { 0s, "b", false } } },
        { "keys are compared byte for byte", { { 0s, "session-lost:3", true }, { 0s, "session-lost:3 ", true }, { 0s, "Session-lost:3", true } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the gate that reads it, so it outlives the gate.
        ManualClock clock;
        Gate gate(clock);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            clock.advance(c.steps[i].advance);
            EXPECT_EQ(gate.admit(c.steps[i].key), c.steps[i].admitted);
        }
    }
}

TEST(Gate, HoldsAtMostSixtyFourEntriesAndEvictsTheOldest)
{
    ManualClock clock;
    Gate gate(clock);
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(gate.admit("key-" + std::to_string(i)));
        // Gives each entry its own age. The whole loop takes 640 ms, so nothing expires and only
        // the capacity can push a key out.
        clock.advance(10ms);
    }
    EXPECT_EQ(gate.size(), 64u);
    EXPECT_FALSE(gate.admit("key-0"));

    // A 65th distinct key pushes the oldest out; that key may go out again within its minute,
    // which in turn evicts the next oldest.
    EXPECT_TRUE(gate.admit("key-64"));
    EXPECT_EQ(gate.size(), 64u);
    EXPECT_TRUE(gate.admit("key-0"));
    EXPECT_TRUE(gate.admit("key-1"));
    // key-64 evicted key-0, then key-0 evicted key-1 and key-1 evicted key-2. key-63 was not
    // reached and still blocks.
    EXPECT_FALSE(gate.admit("key-63"));
}

TEST(Gate, PruningKeepsTheYoungerEntriesInOrder)
{
    ManualClock clock;
    Gate gate(clock);
    ASSERT_TRUE(gate.admit("old"));
    clock.advance(30s);
    ASSERT_TRUE(gate.admit("young"));
    clock.advance(30s);
    // "old" is exactly 60 s old and goes; "young" stays.
    EXPECT_TRUE(gate.admit("third"));
    // "young", now 30 s old, and "third".
    EXPECT_EQ(gate.size(), 2u);
    EXPECT_FALSE(gate.admit("young"));
    EXPECT_TRUE(gate.admit("old"));
}

TEST(Gate, ForgetRemovesTheKeySoTheNextTryIsAdmitted)
{
    ManualClock clock;
    Gate gate(clock);
    ASSERT_TRUE(gate.admit("qa-test"));
    ASSERT_TRUE(gate.admit("other"));
    gate.forget("qa-test");
    EXPECT_EQ(gate.size(), 1u);
    EXPECT_TRUE(gate.admit("qa-test"));
    // forget removes only the named key; the other entry goes on blocking.
    EXPECT_FALSE(gate.admit("other"));
}

} // namespace
} // namespace zorv::desktop
