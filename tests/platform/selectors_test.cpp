/*
 * Checks the rules by which a far pointer, a selector and an offset, turns back into ordinary
 * memory. A Mapping lends a selector to a region for as long as it lives, and resolve gives a
 * pointer only when the selector is live, the range fits and the access is allowed. The count of
 * live selectors is shared by the whole process, so tests compare it with a value read beforehand.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/selectors.h"

namespace {

using platform::Access;
using platform::Mapping;
using platform::resolve;

TEST(Selectors, ResolveStaysInsideTheMapping) {
    std::array<uint8_t, 16> buffer{};
    // Only 10 of the 16 bytes are mapped, so the limit tested is the mapping's own and not the end
    // of the array.
    Mapping m(buffer.data(), 10);
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(resolve(m.far(0), 10, Access::readWrite), buffer.data());
    EXPECT_EQ(resolve(m.far(9), 1, Access::write), buffer.data() + 9);
    EXPECT_EQ(resolve(m.far(10), 0, Access::read), buffer.data() + 10);  // empty range at the end
    EXPECT_EQ(resolve(m.far(0), 11, Access::read), nullptr) << "one byte past the limit";
    EXPECT_EQ(resolve(m.far(10), 1, Access::read), nullptr);
    // 0xFFFF + 2 is 0x10001, which cut to 16 bits would be 1 and seem to lie within the limit of
    // 10.
    EXPECT_EQ(resolve(m.far(0xFFFF), 2, Access::read), nullptr) << "offset wraps";
    EXPECT_EQ(platform::reachable(m.far(4)), 6u);
}

TEST(Selectors, ReadOnlyMappingRefusesWrites) {
    const std::array<uint8_t, 4> data{1, 2, 3, 4};
    Mapping m(data.data(), data.size());
    EXPECT_NE(resolve(m.far(), 4, Access::read), nullptr);
    EXPECT_EQ(resolve(m.far(), 1, Access::write), nullptr);
}

TEST(Selectors, DeadAndForeignSelectorsResolveToNothing) {
    std::array<uint8_t, 4> buffer{};
    FarPtr stale{};
    std::size_t live = platform::liveSelectors();
    {
        Mapping m(buffer.data(), buffer.size());
        stale = m.far();
        EXPECT_EQ(platform::liveSelectors(), live + 1);
    }
    EXPECT_EQ(platform::liveSelectors(), live);
    EXPECT_EQ(resolve(stale, 1, Access::read), nullptr) << "mapping ended";
    // An empty range can resolve in a live mapping, so with length 0 it is the selector alone that
    // is refused.
    EXPECT_EQ(resolve(FarPtr{0, 0}, 0, Access::read), nullptr) << "null selector";
    EXPECT_EQ(resolve(FarPtr{0, 0x1234}, 0, Access::read), nullptr) << "not a descriptor-table selector";
}

TEST(Selectors, AReleasedSelectorStaysDeadWhenItsDescriptorIsHandedOutAgain) {
    std::array<uint8_t, 4> released{}, later{};
    FarPtr stale{};
    {
        Mapping m(released.data(), released.size());
        stale = m.far();
    }
    // Twice round the whole descriptor table: every descriptor is handed out again at least once.
    constexpr int kMappings = 2 * 8192;
    int reached = 0;
    // Each mapping ends with its turn of the loop, so 16384 of them never hold more than one
    // descriptor at a time.
    for (int i = 0; i < kMappings; ++i) {
        Mapping m(later.data(), later.size());
        ASSERT_TRUE(m.valid());
        if (resolve(stale, 1, Access::read) != nullptr || m.selector() == stale.selector) ++reached;
    }
    EXPECT_EQ(reached, 0) << "the stale far pointer reached another mapping";
}

TEST(Selectors, RegionsOverSixtyFourKilobytesCannotBeMapped) {
    static std::array<uint8_t, platform::kSelectorSpan + 1> big{};
    EXPECT_TRUE(Mapping(big.data(), platform::kSelectorSpan).valid());
    EXPECT_FALSE(Mapping(big.data(), big.size()).valid());
}

TEST(Selectors, MovedMappingKeepsOneOwner) {
    std::array<uint8_t, 4> buffer{};
    std::size_t live = platform::liveSelectors();
    Mapping a(buffer.data(), buffer.size());
    Mapping b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_TRUE(b.valid());
    // Assigning an empty mapping releases the selector b took over from a, so the count returns to
    // its start while both objects are still in scope.
    b = Mapping();
    EXPECT_EQ(platform::liveSelectors(), live);
}

}  // namespace
