#include "support/machine_fixture.h"

#include "platform/far_heap.h"
#include "platform/machine.h"
#include "platform/selectors.h"

namespace dstest {

void resetClientState() {}

void MachineTest::SetUp() {
    platform::testing::startBareMachine();
    resetClientState();
    blocksAtStart_ = platform::farHeapStats().liveBlocks;
    selectorsAtStart_ = platform::liveSelectors();
}

void MachineTest::startStation(std::string_view profileText) {
    ASSERT_TRUE(platform::testing::startMachine(profileText)) << profileText;
    resetClientState();
    selectorsAtStart_ = platform::liveSelectors();
}

void MachineTest::TearDown() {
    EXPECT_EQ(platform::farHeapStats().liveBlocks, blocksAtStart_) << "far heap blocks leaked";
    EXPECT_EQ(platform::liveSelectors(), selectorsAtStart_) << "selectors left mapped";
    platform::farHeapFailAt(0);
}

}  // namespace dstest
