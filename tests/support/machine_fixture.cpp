/*
 * Starts each test from a bare or profile-built machine with client state reset, and compares the
 * live far-heap blocks and selectors at the end with counts taken earlier.
 */
#include "support/machine_fixture.h"

#include "client/requester/far_memory.h"
#include "client/requester_detection.h"
#include "locale/locale_internal.h"
#include "platform/dos/process.h"
#include "platform/far_heap.h"
#include "platform/machine.h"
#include "platform/selectors.h"

namespace dstest {

void resetClientState() {
    nwclient::resetDetectionForTests();
    dslocale::testing::resetLocaleState();
}

// A tables directory of /build/nls gives the program path /build/dspass.
void MachineTest::useBuiltRuleTables() {
    platform::testing::setProgramPath(std::filesystem::path(DSPASS_NLS_DIR).parent_path() / "dspass");
}

void MachineTest::SetUp() {
    nwreq::librarySegment();  // mapped once for the life of the process
    platform::testing::startBareMachine();
    resetClientState();
    blocksAtStart_ = platform::farHeapStats().liveBlocks;
    selectorsAtStart_ = platform::liveSelectors();
}

void MachineTest::startStation(std::string_view profileText) {
    ASSERT_TRUE(platform::testing::startMachine(profileText)) << profileText;
    resetClientState();
    // Selectors present once the machine has started become the new baseline, while the block
    // baseline stays that of SetUp.
    selectorsAtStart_ = platform::liveSelectors();
}

void MachineTest::TearDown() {
    EXPECT_EQ(platform::farHeapStats().liveBlocks, blocksAtStart_) << "far heap blocks leaked";
    EXPECT_EQ(platform::liveSelectors(), selectorsAtStart_) << "selectors left mapped";
    platform::farHeapFailAt(0);
}

}  // namespace dstest
