// Every allocation on the command's path, failed in turn: each call gives its documented code and the
// path releases everything it took.
#include <gtest/gtest.h>

#include <set>

#include "dsclient.h"
#include "platform/far_heap.h"
#include "support/machine_fixture.h"
#include "tools/login_record/login_record_file.h"

namespace {

class CommandPathSweep : public dstest::MachineTest {};

// The command's calls up to who-am-I, with what each may answer when memory runs out.
int16 walk(int& steps) {
    steps = 0;
    if (NWCallsInit(nullptr, nullptr) != NW_SUCCESS) return -1;
    ++steps;
    LCONV lconvInfo{};
    NWLSETLOCALE(0, "");
    NWLLOCALECONV(&lconvInfo);
    int16 ccode = NWInitUnicodeTables(lconvInfo.country_id, lconvInfo.code_page);
    if (ccode != NW_SUCCESS) {
        NWFREEUNICODETABLES();
        return ccode;
    }
    ++steps;
    NWDSContextHandle context = NWDSCreateContext();
    if (context == NWDS_CONTEXT_FAILED) {
        NWFREEUNICODETABLES();
        return DSE_CONTEXT_CREATION;
    }
    ++steps;
    char objectName[257] = {};
    ccode = NWDSWhoAmI(context, objectName);
    if (ccode == NW_SUCCESS) {
        ++steps;
        // Out of memory for the record counts as not logged in; otherwise the user's name.
        std::string name(objectName);
        if (name != "CN=Admin" && name != "[Public]") ccode = -2;
    }
    NWFREEUNICODETABLES();
    NWDSFREECONTEXT(context);
    return ccode;
}

TEST_F(CommandPathSweep, EveryAllocationFailureGivesItsCodeAndLeaksNothing) {
    const std::set<int16> documented = {RULE_TABLE_NO_MEMORY, DSE_CONTEXT_CREATION, DSE_NO_MEMORY, NW_SUCCESS};
    for (uint64_t n = 1;; ++n) {
        startStation("Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"O=Org\"\n");
        useBuiltRuleTables();
        auto record = loginrecord::buildLoginRecord(u"CN=Admin.O=Org", loginrecord::Parts{});
        ASSERT_EQ(NWWRITETOTDS(LOGIN_RECORD_TAG, static_cast<uint16>(record.size()), 0, record.data()), NW_SUCCESS);
        std::size_t before = platform::farHeapStats().liveBlocks;
        platform::farHeapResetCounts();
        platform::farHeapFailAt(n);
        int steps = 0;
        int16 ccode = walk(steps);
        uint64_t made = platform::farHeapStats().allocations;
        platform::farHeapFailAt(0);
        EXPECT_EQ(platform::farHeapStats().liveBlocks, before) << "allocation " << n << " failed: a leak";
        EXPECT_TRUE(documented.count(ccode)) << "allocation " << n << " failed: code " << ccode;
        if (made < n) {
            EXPECT_EQ(steps, 4) << "with no allocation failed the whole path runs";
            break;
        }
        ASSERT_LT(n, 200u) << "the path should not need this many allocations";
    }
}

}  // namespace
