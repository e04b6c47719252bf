/*
 * Drives the shell and VLM request calls against a scripted requester, whose handlers stand where
 * the resident software would be. A test registers handlers for the requests it expects, fills a
 * register block, makes the call and checks the result code together with the registers that came
 * back. The connection-in-use query is then checked both through the VLM validation and through
 * the shell's connection table. Two plain tests at the end need no requester: one for the
 * direction of a far copy, one for the completion code texts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "client/requester/far_memory.h"
#include "ds_requester.h"
#include "dscodes.h"
#include "support/machine_fixture.h"
#include "support/scripted_requester.h"

namespace {

using dstest::MachineTest;
using dstest::ScriptedRequester;

TEST_F(MachineTest, ShellRequestReportsCarryWithAxOrFfff) {
    ScriptedRequester requester({.vlm = false, .shell = true});
    // Shell handlers are keyed by the high byte of AX, so 0xE300 below reaches this one. Carry
    // with AX 0 leaves no code to hand back, and returning the 0 would read as success.
    requester.answerShell(0xE3, [](NWRegisterBlock& r) {
        r.ax = 0;
        r.flags |= NW_CARRY_FLAG;
    });
    requester.answerShell(0xE4, [](NWRegisterBlock& r) {
        r.ax = 0x0005;
        r.flags |= NW_CARRY_FLAG;
    });
    requester.answerShell(0xE5, [](NWRegisterBlock& r) {
        r.ax = 0x1234;
        r.bx = 0x5678;
        r.flags &= ~NW_CARRY_FLAG;
    });
    NWRegisterBlock regs{};
    regs.ax = 0xE300;
    EXPECT_EQ(NWSHELLREQUEST(&regs, 0), NWE_DOS_FAILED_NO_CODE) << "carry with AX 0";
    regs.ax = 0xE400;
    EXPECT_EQ(NWSHELLREQUEST(&regs, 0), 5) << "carry with AX 5";
    // A fresh block ensures that the 0x1234 and 0x5678 checked below can only come from this call.
    regs = NWRegisterBlock{};
    regs.ax = 0xE500;
    EXPECT_EQ(NWSHELLREQUEST(&regs, 0), NW_SUCCESS);
    EXPECT_EQ(regs.ax, 0x1234);
    EXPECT_EQ(regs.bx, 0x5678) << "registers come back in the block";
}

// A pass-through call that the interrupt itself refuses (carry set) carried no NCP answer: its AL is a
// DOS error's, not a server's completion code, so the call's own code is the result, not 89xx.
TEST_F(MachineTest, AFailedPassThroughCallIsItsOwnCodeNotAServersAnswer) {
    ScriptedRequester requester({.vlm = false, .shell = true});
    requester.answerShell(0xF2, [](NWRegisterBlock& r) {
        r.ax = 0x0005;
        r.flags |= NW_CARRY_FLAG;
    });
    ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    std::array<uint8, 2> request{1, 2}, reply{};
    // The fragments hold far pointers, so both arrays are wrapped in FarBuffer objects that stay
    // in scope across the request.
    nwreq::FarBuffer out(request.data(), request.size()), in(reply.data(), reply.size());
    NCPFragment requestList[1] = {{out.far(), 2}};
    NCPFragment replyList[1] = {{in.far(), 2}};
    // Preset to 99 so that the 0 checked below shows the failed call set the length itself.
    uint32 length = 99;
    EXPECT_EQ(NWDSREQUEST(0, 104, 1, requestList, 1, replyList, &length), 0x0005);
    EXPECT_EQ(length, 0u);
}

TEST_F(MachineTest, ShellRequestWithoutShellIsRefusedUnlessTheCheckIsSkipped) {
    ScriptedRequester requester({.vlm = true, .shell = false});
    int calls = 0;
    // Registered although the shell is reported absent: a count of 0 shows that the refusal comes
    // before the handler is reached, and with NW_REQ_SKIP_CHECK the same request gets through and
    // makes it 1.
    requester.answerShell(0xE3, [&](NWRegisterBlock&) { ++calls; });
    NWRegisterBlock regs{};
    regs.ax = 0xE300;
    EXPECT_EQ(NWSHELLREQUEST(&regs, 0), NWE_REQUESTER_NOT_LOADED);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(NWSHELLREQUEST(&regs, NW_REQ_SKIP_CHECK), NW_SUCCESS);
    EXPECT_EQ(calls, 1);
}

TEST_F(MachineTest, SegmentsComeFromTheBlockOnlyWhenFlagged) {
    ScriptedRequester requester;
    requester.answerVlm(0x32, 0x0C, [](NWRegisterBlock& r) { r.ax = 0; });
    NWRegisterBlock regs{};
    regs.ds = 0x1117;
    regs.es = 0x2227;
    regs.bp = 0x5555;
    // DS, ES and BP all hold distinct values, but the flag names ES alone, so 0x2227 must reach
    // the requester while 0x1117 and 0x5555 must not.
    EXPECT_EQ(NWVLMREQUEST(0, 0x32, 0x0C, &regs, NW_REQ_ES_FROM_BLOCK), 0);
    const auto& call = requester.vlmCalls().back();
    EXPECT_EQ(call.regs.es, 0x2227) << "ES taken from the block";
    EXPECT_EQ(call.regs.ds, nwreq::librarySegment()) << "DS is the library's own";
    EXPECT_EQ(call.regs.bp, 0) << "BP is not loaded for a VLM call";
}

TEST_F(MachineTest, VlmRequestReturnsAxAndStoresRegistersButNotFlags) {
    ScriptedRequester requester;
    requester.answerVlm(0x10, 0x07, [](NWRegisterBlock& r) {
        r.ax = 0x8812;
        r.dx = 0x0032;
        r.flags = 0xFFFF;
    });
    NWRegisterBlock regs{};
    regs.flags = 0x0202;
    // Compared as uint16 because 0x8812 has its top bit set and would be negative as a signed
    // 16-bit code.
    EXPECT_EQ(static_cast<uint16>(NWVLMREQUEST(0, 0x10, 0x07, &regs, 0)), 0x8812);
    EXPECT_EQ(regs.dx, 0x0032);
    EXPECT_EQ(regs.flags, 0x0202) << "FLAGS are not stored back";
}

TEST_F(MachineTest, VlmRequestWithoutVlmIsRefused) {
    ScriptedRequester requester({.vlm = false, .shell = true});
    NWRegisterBlock regs{};
    EXPECT_EQ(NWVLMREQUEST(0, 0x10, 5, &regs, 0), NWE_REQUESTER_NOT_LOADED);
}

TEST_F(MachineTest, InUseAboveEightAsksTheVlmValidation) {
    ScriptedRequester requester;
    // Accepts handle 0x20 alone, so the two queries below differ only in the handle that arrives
    // in CX.
    requester.answerVlm(0x10, 0x05, [](NWRegisterBlock& r) { r.ax = r.cx == 0x20 ? 0 : 0x8801; });
    EXPECT_EQ(NWISIDINUSE(0x20), 1);
    EXPECT_EQ(NWISIDINUSE(0x21), 0);
    EXPECT_EQ(requester.vlmCalls().back().regs.cx, 0x21);
    EXPECT_EQ(NWISIDINUSE(0), 0);
}

TEST_F(MachineTest, InUseUpToEightReadsTheShellTableThroughItsSelector) {
    ScriptedRequester requester({.vlm = false, .shell = true});
    // Eight entries of 32 bytes, with connection n at (n - 1) * 32, so byte 64 belongs to
    // connection 3. The fill matters when the test is repeated in one process, since static
    // storage keeps its content.
    static std::array<uint8, 8 * 32> table{};
    table.fill(0);
    table[2 * 32] = 0xFF;  // connection 3 in use
    nwreq::FarBuffer mapped(static_cast<const void*>(table.data()), table.size());
    // Matched on the whole of AX, not just its high byte, and answered with a far pointer to the
    // table in ES:SI.
    requester.answerShellExact(0xEF03, [&](NWRegisterBlock& r) {
        r.es = mapped.segment();
        r.si = 0;
        r.flags &= ~NW_CARRY_FLAG;
    });
    // Any non-zero answer counts as in use on this path, whereas the VLM path above is held to
    // exactly 1.
    EXPECT_NE(NWISIDINUSE(3), 0);
    EXPECT_EQ(NWISIDINUSE(2), 0);
    EXPECT_NE(NWISIDINUSE(8), 1) << "entry 8 is free";
}

TEST_F(MachineTest, InUseSurvivesAShellTableShorterThanEightEntries) {
    ScriptedRequester requester({.vlm = false, .shell = true});
    // The mapped range ends after 32 bytes, while the entry of connection 8 would lie at bytes 224
    // to 255. The query has to respect the size behind the selector and answer 0.
    static std::array<uint8, 32> oneEntry{};
    oneEntry[0] = 0xFF;
    nwreq::FarBuffer mapped(static_cast<const void*>(oneEntry.data()), oneEntry.size());
    requester.answerShellExact(0xEF03, [&](NWRegisterBlock& r) {
        r.es = mapped.segment();
        r.si = 0;
    });
    EXPECT_NE(NWISIDINUSE(1), 0);
    EXPECT_EQ(NWISIDINUSE(8), 0) << "entry past the table is not read";
}

TEST(Lmovmem, CopiesForwardSourceFirst) {
    uint8 bytes[6] = {1, 2, 3, 4, 5, 6};
    // The source is the first argument. Going upwards, byte 0 is copied to byte 1, then that new 1
    // to byte 2, and so on up to byte 4, while byte 5 keeps its 6. A memmove would give 1, 1, 2,
    // 3, 4, 6.
    LMOVMEM(bytes, bytes + 1, 4);
    const uint8 forward[6] = {1, 1, 1, 1, 1, 6};
    EXPECT_EQ(std::memcmp(bytes, forward, sizeof bytes), 0) << "an overlapping forward copy repeats the first byte";
}

}  // namespace

namespace {

TEST(CompletionCodes, EveryNamedCodeHasItsOwnText) {
    // A code is checked only once it is listed here, so a new named code needs an entry as well as
    // a text.
    const int16 named[] = {NWE_STAGING_OVERFLOW, NWE_BAD_BUFFER, NWE_REQUESTER_NOT_LOADED, NWE_SHELL_CONN_NOT_IN_USE,
                           DSE_NO_MEMORY, RULE_FILE_CORRUPT, DSE_BAD_FRAGMENT, DSE_TOO_MANY_FRAGMENTS};
    for (int16 code : named) EXPECT_STRNE(NWDescribeCompletionCode(code), "unknown completion code") << code;
    EXPECT_STREQ(NWDescribeCompletionCode(static_cast<int16>(0x899C)), "server NCP completion code");
    EXPECT_STREQ(NWDescribeCompletionCode(static_cast<int16>(0xFF12)), "requester code");
    EXPECT_STREQ(NWDescribeCompletionCode(1234), "unknown completion code");
}

}  // namespace
