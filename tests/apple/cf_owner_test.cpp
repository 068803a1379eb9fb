/*
 * Checks by counting that the owner releases each CoreFoundation object once and passes no null to
 * CFRelease. Every test starts from a reset substitute, then compares the live objects and release
 * calls with what the scopes and moves should have caused.
 */
#include "apple/cf_owner.h"

#include <gtest/gtest.h>

#include "apple/substitute/control.h"

namespace {

// The substitute counts live objects and CFRelease calls, so each special member's effect on
// ownership shows directly.
class CfOwnerTest : public testing::Test {
protected:
    void SetUp() override { substitute::reset(); }
    long live() const { return substitute::live_objects() - live_at_start_; }
    long live_at_start_ = substitute::live_objects();
};

TEST_F(CfOwnerTest, ReleasesExactlyOnceThroughMoves) {
    {
        auto first = apple::create_cf_string("one");
        ASSERT_TRUE(first);
        EXPECT_EQ(live(), 1);
        auto moved = std::move(first);
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
        EXPECT_EQ(live(), 1);
        auto other = apple::create_cf_string("two");
        EXPECT_EQ(live(), 2);
        other = std::move(moved);  // releases what `other` held
        EXPECT_EQ(live(), 1);
        // The one release is that of "two"; moving "one" from owner to owner released nothing.
        EXPECT_EQ(substitute::release_calls(), 1);
    }
    EXPECT_EQ(live(), 0);
    // The second release is "one", dropped by `other` at the end of the scope; the two moved-from
    // owners add none.
    EXPECT_EQ(substitute::release_calls(), 2);
}

TEST_F(CfOwnerTest, AnEmptyOwnerNeverCallsRelease) {
    { auto nothing = apple::adopt_cf(CFStringRef{nullptr}); }
    {
        apple::CfOwner<CFStringRef> defaulted;
        auto also_empty = std::move(defaulted);
    }
    EXPECT_EQ(substitute::release_calls(), 0);
}

TEST_F(CfOwnerTest, CreateStringGivesNothingWhenCreationFails) {
    substitute::fail_nth_string_create(1);
    EXPECT_FALSE(apple::create_cf_string("refused"));
    EXPECT_TRUE(apple::create_cf_string("accepted"));
    // The accepted string was a temporary, released at the end of its own statement.
    EXPECT_EQ(live(), 0);
}

}  // namespace
