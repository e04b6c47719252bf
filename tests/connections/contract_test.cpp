// The register contract of each connection service against a scripted requester: which module and
// function, which registers, in which order, and what the caller gets back.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/requester/far_memory.h"
#include "ds_requester.h"
#include "dscodes.h"
#include "platform/selectors.h"
#include "support/case_names.h"
#include "support/machine_fixture.h"
#include "support/scripted_requester.h"

namespace {

using dstest::ScriptedRequester;
using Regs = NWRegisterBlock;

// Unsigned because it goes into AX; the services return it as int16, so expected results cast it.
constexpr uint16 kFail = 0x8801;

// Item reads and writes carry the item number in BH, which the handlers and checks below pick out
// with this.
uint8 bh(const Regs& r) { return static_cast<uint8>(r.bx >> 8); }

// What the requester sees at ES:DI or DS:SI while the call runs.
const uint8* seenAt(uint16 offset, uint16 selector, std::size_t n) {
    // The result is a host address, so a test can compare it directly with the buffer the caller
    // passed and so tell that buffer from a copy.
    return platform::resolve(FarPtr{offset, selector}, n, platform::Access::read);
}

// Base of the contract tests: a scripted requester and a view of its recorded calls that leaves
// out module 40h, function 1. sequence() and call() thus count the services' own requests and do
// not shift when that one is made. Code that walks vlmCalls() directly sees it too and has to
// select by function or count from the end.
class Contract : public dstest::MachineTest {
protected:
    ScriptedRequester requester;

    std::vector<std::pair<uint16, uint16>> sequence() const {
        std::vector<std::pair<uint16, uint16>> calls;
        for (const auto& c : requester.vlmCalls())
            if (!(c.module == 0x40 && c.function == 1)) calls.emplace_back(c.module, c.function);
        return calls;
    }
    // n counts from 0 over the calls that are kept. A missing call is recorded as a failure and
    // the first recorded call is returned in its place, which needs at least one call of any kind
    // to exist.
    const ScriptedRequester::Call& call(std::size_t n) const {
        std::size_t seen = 0;
        for (const auto& c : requester.vlmCalls()) {
            if (c.module == 0x40 && c.function == 1) continue;
            if (seen++ == n) return c;
        }
        ADD_FAILURE() << "no call " << n;
        return requester.vlmCalls().front();
    }
};

TEST_F(Contract, DefaultNameContextHandsTheBufferInEsDi) {
    char buffer[516];
    // With x in every byte, the string compared below can end after O=Org only if the terminator
    // was written through ES:DI; the six bytes copied include it.
    std::memset(buffer, 'x', sizeof buffer);
    const uint8* seen = nullptr;
    requester.answerVlm(0x32, 0x0C, [&](Regs& r) {
        seen = seenAt(r.di, r.es, 255);
        std::memcpy(platform::resolve(FarPtr{r.di, r.es}, 6, platform::Access::write), "O=Org", 6);
        r.ax = 0;
    });
    EXPECT_EQ(NWGETDEFAULTNAMECONTEXT(255, buffer), 0);
    EXPECT_EQ(seen, reinterpret_cast<const uint8*>(buffer)) << "ES:DI is the caller's buffer, 255 bytes of it";
    EXPECT_STREQ(buffer, "O=Org");
    const Regs& r = call(0).regs;
    EXPECT_EQ(r.bx, 0);
    EXPECT_EQ(r.cx, 255);
    EXPECT_EQ(sequence().size(), 1u);
}

struct PreferredCase {
    uint16 ax;
    uint16 cx;
    uint16 handle;
    const char* why;
};

class PreferredContract : public Contract, public ::testing::WithParamInterface<PreferredCase> {};

TEST_P(PreferredContract, HandleOnlyForZeroAnd8855) {
    const PreferredCase& c = GetParam();
    requester.answerVlm(0x30, 0x0F, [&](Regs& r) {
        r.ax = c.ax;
        r.cx = c.cx;
    });
    // A value no case expects, so the 0 wanted for other codes shows that the service writes the
    // handle on failure too.
    uint16 handle = 0xABCD;
    EXPECT_EQ(static_cast<uint16>(NWGETPREFERREDDSSERVER(&handle)), c.ax) << c.why;
    EXPECT_EQ(handle, c.handle) << c.why;
    EXPECT_EQ(call(0).regs.bx, 2);
    EXPECT_EQ(call(0).regs.dx, 0x32);
}

INSTANTIATE_TEST_SUITE_P(Codes, PreferredContract,
                         ::testing::Values(PreferredCase{0, 0x0A, 0x0A, "success delivers CX"},
                                           PreferredCase{0x8855, 0x0B, 0x0B, "8855h still delivers CX"},
                                           PreferredCase{0x8848, 0x0C, 0, "any other code gives handle 0"}),
                         dstest::NameByWhy{});

// The handles have to be listed in ascending order, because the scripted search returns the first
// one greater than the CX it is given.
struct NearestCase {
    std::vector<std::pair<uint16, uint16>> connections;  // handle, item 0Ah, in search order
    uint16 failDistanceOf;                                // 0: every item read succeeds
    int16 result;
    uint16 handle;
    const char* why;
};

class NearestContract : public Contract, public ::testing::WithParamInterface<NearestCase> {};

TEST_P(NearestContract, SmallestDistanceFirstFoundAmongEquals) {
    const NearestCase& c = GetParam();
    // Works as a cursor: with handles 9, 10 and 12, searches carrying CX 0, 9, 10 and 12 give 9,
    // 10, 12 and finally 8847h, which ends the search.
    requester.answerVlm(0x10, 0x0A, [&](Regs& r) {
        for (auto [handle, distance] : c.connections) {
            if (handle > r.cx) {
                r.cx = handle;
                r.ax = 0;
                return;
            }
        }
        r.ax = 0x8847;
    });
    // DX is filled in even when the read fails. In the case where handle 10 fails, its distance of
    // 1 is therefore on offer, and the service must ignore it and keep handle 9.
    requester.answerVlm(0x10, 0x07, [&](Regs& r) {
        r.ax = r.cx == c.failDistanceOf ? kFail : 0;
        for (auto [handle, distance] : c.connections)
            if (handle == r.cx) r.dx = distance;
    });
    uint16 handle = 0xABCD;
    EXPECT_EQ(NWGETNEARESTDIRECTORYSERVICE(&handle), c.result) << c.why;
    EXPECT_EQ(handle, c.handle) << c.why;
    // Follows the handles as the service should, one step for each recorded search, and stays put
    // when no higher handle is left.
    uint16 after = 0;
    for (const auto& call : requester.vlmCalls()) {
        if (call.function != 0x0A) continue;
        EXPECT_EQ(call.regs.cx, after) << "each search starts after the last connection found";
        EXPECT_EQ(bh(call.regs), 1);
        EXPECT_EQ(call.regs.bx & 0xFF, 0);
        EXPECT_EQ(call.regs.dx, 0x32);
        for (auto [h, d] : c.connections)
            if (h > after) {
                after = h;
                break;
            }
    }
}

// In the first case handle 9 is taken with distance 3, handle 10 replaces it because 1 is below 3,
// and handle 12 is passed over because 2 is not below 1. The comparison is strict, which keeps the
// first of two equals and stops FFFFh from ever being chosen. A failing search or item read is not
// passed on as a code; the caller gets the best connection so far or NWE_NO_DS_CONNECTION.
INSTANTIATE_TEST_SUITE_P(
    Searches, NearestContract,
    ::testing::Values(
        NearestCase{{{9, 3}, {10, 1}, {12, 2}}, 0, 0, 10, "the smallest distance wins"},
        NearestCase{{{9, 2}, {10, 2}}, 0, 0, 9, "equal distances: the first found"},
        NearestCase{{}, 0, NWE_NO_DS_CONNECTION, 0, "no directory connection"},
        NearestCase{{{9, 0xFFFF}}, 0, NWE_NO_DS_CONNECTION, 0, "FFFFh is never below the start value"},
        NearestCase{{{9, 5}, {10, 1}}, 10, 0, 9, "a failing item read ends the search with what was found"},
        NearestCase{{{9, 5}}, 9, NWE_NO_DS_CONNECTION, 0, "failing before anything is found"}),
    dstest::NameByWhy{});

// Items as a scripted requester keeps them; item 0Dh etc. fail when absent.
void answerItems(ScriptedRequester& requester, std::map<uint8, uint16> items) {
    // The map is captured by value because the handler is used after this function has returned
    // and its argument is gone. An absent item fails and leaves DX as it was.
    requester.answerVlm(0x10, 0x07, [items](Regs& r) {
        auto it = items.find(static_cast<uint8>(r.bx >> 8));
        r.ax = it == items.end() ? kFail : 0;
        if (it != items.end()) r.dx = it->second;
    });
}

// A null pointer means that the field is not wanted, so the validation of the handle in CX is the
// one call left.
TEST_F(Contract, ConnectionInfoWithEveryPointerNullOnlyValidates) {
    requester.answerVlm(0x10, 0x05, [](Regs& r) { r.ax = 0; });
    EXPECT_EQ(NWDSGETCONNECTIONINFO(0x0C, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(sequence().size(), 1u);
    EXPECT_EQ(call(0).function, 5);
    EXPECT_EQ(call(0).regs.cx, 0x0C);
}

TEST_F(Contract, ConnectionInfoStopsAtAnInvalidHandle) {
    requester.answerVlm(0x10, 0x05, [](Regs& r) { r.ax = kFail; });
    // Preset to a mark so that the check below can tell an untouched output from one that was
    // cleared.
    uint8 flags = 0xEE;
    EXPECT_EQ(NWDSGETCONNECTIONINFO(0x0C, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              static_cast<int16>(kFail));
    EXPECT_EQ(sequence().size(), 1u);
    EXPECT_EQ(flags, 0xEE);
}

TEST_F(Contract, ConnectionInfoReadsEveryFieldInOrder) {
    requester.answerVlm(0x10, 0x05, [](Regs& r) { r.ax = 0; });
    requester.answerVlm(0x10, 0x0D, [](Regs& r) {
        std::memcpy(platform::resolve(FarPtr{r.di, r.es}, 4, platform::Access::write), "FS1", 4);
        r.ax = 0;
    });
    std::map<uint8, uint16> items = {{0x00, 0x0101}, {0x01, 0x32}, {0x03, 1}, {0x09, 0},   {0x04, 1},
                                     {0x06, 1},      {0x0A, 7},    {0x0B, 0x1234}, {0x0F, 0x21}};
    answerItems(requester, items);
    std::array<uint8, 12> address{};
    // Item 11h works differently from the others: DX brings in the buffer length and the bytes go
    // to ES:DI instead of coming back in DX. For the rest, items.at throws on a number missing
    // from the map, so an unplanned read cannot pass unnoticed.
    requester.answerVlm(0x10, 0x07, [&, items](Regs& r) {
        uint8 item = static_cast<uint8>(r.bx >> 8);
        if (item == 0x11) {
            EXPECT_EQ(r.dx, 12);
            std::memset(platform::resolve(FarPtr{r.di, r.es}, 12, platform::Access::write), 0xA5, 12);
            r.ax = 0;
            return;
        }
        r.ax = 0;
        r.dx = items.at(item);
    });
    uint8 status = 0, flags = 0, serverFlags = 0, transport = 0;
    char name[48] = {};
    uint32 length = 0;
    uint16 distance = 0, itemB = 0;
    EXPECT_EQ(NWDSGETCONNECTIONINFO(0x0C, &status, &flags, &serverFlags, name, &transport, &length, address.data(),
                                    &distance, &itemB),
              0);
    EXPECT_EQ(status, 0x01) << "the status byte is DL";
    EXPECT_EQ(flags, 0x05) << "directory (1) and item 3 = 1 (4); item 9 = 0 on a directory connection adds nothing";
    EXPECT_EQ(serverFlags, 0x41);
    EXPECT_STREQ(name, "FS1");
    EXPECT_EQ(transport, 1) << "21h is reported as 1";
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(address[11], 0xA5);
    EXPECT_EQ(distance, 7);
    EXPECT_EQ(itemB, 0x1234);
    // Reads are compared in the order they were made, which is not numeric: item 9 follows item 3,
    // whose value decides whether it is read at all.
    std::vector<uint8> order;
    for (const auto& c : requester.vlmCalls())
        if (c.function == 7) order.push_back(bh(c.regs));
    EXPECT_EQ(order, (std::vector<uint8>{0x00, 0x01, 0x03, 0x09, 0x04, 0x06, 0x0A, 0x0B, 0x0F, 0x11}));
    EXPECT_EQ(sequence()[1], (std::pair<uint16, uint16>{0x10, 0x0D})) << "server name right after the validation";
}

// owner is the answer for item 1, where 32h marks a directory connection. item9Read says whether
// item 9 may be asked for, which the flags alone would not show.
struct FlagsCase {
    uint16 owner, item3, item9;
    uint8 flags;
    bool item9Read;
    const char* why;
};

class ConnectionFlags : public Contract, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(ConnectionFlags, FromItemsOneThreeAndNine) {
    const FlagsCase& c = GetParam();
    requester.answerVlm(0x10, 0x05, [](Regs& r) { r.ax = 0; });
    answerItems(requester, {{0x01, c.owner}, {0x03, c.item3}, {0x09, c.item9}});
    uint8 flags = 0xEE;
    EXPECT_EQ(NWDSGETCONNECTIONINFO(9, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(flags, c.flags) << c.why;
    bool read9 = false;
    for (const auto& call : requester.vlmCalls()) read9 |= call.function == 7 && bh(call.regs) == 9;
    EXPECT_EQ(read9, c.item9Read) << c.why;
}

// The flags add up from three parts: 1 when the owner is 32h, 4 when the low byte of item 3 is
// non-zero, and 2 when item 3 is set and either item 9 is non-zero or the owner is not 32h. So
// owner 32h with item 3 = 1 and item 9 = 3 gives 1 + 4 + 2 = 7, while owner 31h with item 3 = 1
// and item 9 = 0 gives 4 + 2 = 6.
INSTANTIATE_TEST_SUITE_P(
    Items, ConnectionFlags,
    ::testing::Values(FlagsCase{0x32, 0, 0, 0x01, false, "directory, not authenticated: item 9 not read"},
                      FlagsCase{0x32, 1, 0, 0x05, true, "directory and authenticated"},
                      FlagsCase{0x32, 1, 3, 0x07, true, "item 9 non-zero adds 2"},
                      FlagsCase{0x31, 1, 0, 0x06, true, "not a directory connection: 2 even with item 9 = 0"},
                      FlagsCase{0x31, 0x0101, 0, 0x06, true, "item 3 is tested by its DL"},
                      FlagsCase{0x00, 0, 0, 0x00, false, "nothing set"}),
    dstest::NameByWhy{});

TEST_F(Contract, ConnectionInfoReportsOtherTransportsUnchanged) {
    requester.answerVlm(0x10, 0x05, [](Regs& r) { r.ax = 0; });
    // Item 0Fh is the only one scripted, so a read of another item would be answered with kFail.
    answerItems(requester, {{0x0F, 0x02}});
    uint8 transport = 0;
    EXPECT_EQ(NWDSGETCONNECTIONINFO(9, nullptr, nullptr, nullptr, nullptr, &transport, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(transport, 2);
}

TEST_F(Contract, ConnectionIdFromAddressStoresCxWhateverTheResult) {
    const std::array<uint8, 12> address{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8* seen = nullptr;
    requester.answerVlm(0x10, 0x0A, [&](Regs& r) {
        seen = seenAt(r.di, r.es, 12);
        r.ax = 0x8847;
        r.cx = 0x0777;
    });
    uint16 handle = 0;
    EXPECT_EQ(static_cast<uint16>(NWGETCONNECTIONIDFROMADDRESS(0, 12, address.data(), &handle)), 0x8847);
    EXPECT_EQ(handle, 0x0777) << "CX is stored even on failure";
    EXPECT_EQ(seen, address.data());
    const Regs& r = call(0).regs;
    EXPECT_EQ(r.bx, 0x1100) << "BH = 11h, BL = 0";
    EXPECT_EQ(r.cx, 0);
    EXPECT_EQ(r.dx, 12) << "DL = length, DH = 0";
}

// One path through the slot lookup. calls is the complete expected sequence, so a missing, extra
// or misplaced request fails the case even when result and handle are right.
struct SlotCase {
    const char* why;
    bool found;
    uint16 setUp;                  // item 0Dh of the found connection
    std::pair<uint16, uint16> failing;  // the call that fails (module, function), {0, 0}: none
    std::vector<std::pair<uint16, uint16>> calls;
    int16 result;
    uint16 handle;
};

class Slot : public Contract, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(Slot, CallsAndResult) {
    const SlotCase& c = GetParam();
    // Failure is chosen by module and function, not by count, so when setting items fails, the
    // first of the two sets already does.
    auto failing = [c](uint16 module, uint16 function) { return c.failing == std::make_pair(module, function); };
    // A found connection is 0Bh, a new one 0Eh, and module 32h, function 6 answers 0Fh. The values
    // differ so that the returned handle tells which call it was taken from.
    requester.answerVlm(0x10, 0x0A, [&](Regs& r) {
        r.ax = c.found ? 0 : 0x8847;
        r.cx = c.found ? 0x0B : 0;
    });
    requester.answerVlm(0x10, 0x07, [&](Regs& r) {
        r.ax = failing(0x10, 7) ? kFail : 0;
        r.dx = c.setUp;
    });
    requester.answerVlm(0x10, 0x08, [&](Regs& r) { r.ax = failing(0x10, 8) ? kFail : 0; });
    requester.answerVlm(0x10, 0x04, [&](Regs& r) {
        r.ax = failing(0x10, 4) ? kFail : 0;
        r.cx = 0x0E;
    });
    // The release succeeds with 0, yet the service must still return the code of the step that
    // failed before it.
    requester.answerVlm(0x10, 0x06, [](Regs& r) { r.ax = 0; });
    requester.answerVlm(0x32, 0x06, [&](Regs& r) {
        r.ax = failing(0x32, 6) ? kFail : 0;
        r.cx = 0x0F;
    });
    requester.answerVlm(0x32, 0x0C, [&](Regs& r) { r.ax = failing(0x32, 0x0C) ? kFail : 0; });
    const std::array<uint8, 12> address{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint16 handle = 0xABCD;
    EXPECT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, address.data(), &handle), c.result) << c.why;
    EXPECT_EQ(handle, c.handle) << c.why;
    EXPECT_EQ(sequence(), c.calls) << c.why;
}

// Names for the requests the slot lookup can make. kNone matches none of them, so with it every
// step succeeds.
const std::pair<uint16, uint16> kSearch{0x10, 0x0A}, kGet{0x10, 7}, kSet{0x10, 8}, kNew{0x10, 4}, kRelease{0x10, 6},
    kMake{0x32, 6}, kAnnounce{0x32, 0x0C}, kNone{0, 0};
constexpr int16 kFailed = static_cast<int16>(kFail);

// A connection found by address is finished when item 0Dh is non-zero; otherwise its two items are
// set and it is announced. When none is found, a new one is created, given the same two items and
// then connected. The release belongs to this second path alone and only after creation has
// succeeded: a connection the lookup did not create is left in place when a later step fails. In
// each failing case the caller's handle becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Paths, Slot,
    ::testing::Values(
        SlotCase{"found and set up: no further call", true, 1, kNone, {kSearch, kGet}, 0, 0x0B},
        SlotCase{"found, not set up: owner, transport, announce", true, 0, kNone,
                 {kSearch, kGet, kSet, kSet, kAnnounce}, 0, 0x0B},
        SlotCase{"announce fails: its code, handle 0", true, 0, kAnnounce, {kSearch, kGet, kSet, kSet, kAnnounce},
                 kFailed, 0},
        SlotCase{"item 0Dh unreadable", true, 0, kGet, {kSearch, kGet}, kFailed, 0},
        SlotCase{"setting an item fails: stop there", true, 0, kSet, {kSearch, kGet, kSet}, kFailed, 0},
        SlotCase{"not found: new connection made by address", false, 0, kNone, {kSearch, kNew, kSet, kSet, kMake}, 0,
                 0x0F},
        SlotCase{"no new connection: nothing to release", false, 0, kNew, {kSearch, kNew}, kFailed, 0},
        SlotCase{"item set fails: the new connection is released", false, 0, kSet, {kSearch, kNew, kSet, kRelease},
                 kFailed, 0},
        SlotCase{"connect fails: released", false, 0, kMake, {kSearch, kNew, kSet, kSet, kMake, kRelease}, kFailed,
                 0}),
    dstest::NameByWhy{});

TEST_F(Contract, SlotRegistersOnBothPaths) {
    const std::array<uint8, 12> address{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The search handler reads this by reference, so changing it further down sends the same
    // handlers along the other path.
    bool found = true;
    const uint8* announced = nullptr;
    const uint8* made = nullptr;
    requester.answerVlm(0x10, 0x0A, [&](Regs& r) {
        r.ax = found ? 0 : 0x8847;
        r.cx = found ? 0x0B : 0;
    });
    requester.answerVlm(0x10, 0x07, [](Regs& r) { r.ax = 0, r.dx = 0; });
    requester.answerVlm(0x10, 0x08, [](Regs& r) { r.ax = 0; });
    requester.answerVlm(0x10, 0x04, [](Regs& r) { r.ax = 0, r.cx = 0x0E; });
    requester.answerVlm(0x32, 0x0C, [&](Regs& r) { announced = seenAt(r.si, r.ds, 12), r.ax = 0; });
    requester.answerVlm(0x32, 0x06, [&](Regs& r) { made = seenAt(r.si, r.ds, 12), r.ax = 0, r.cx = 0x0F; });
    uint16 handle = 0;
    ASSERT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, address.data(), &handle), 0);
    EXPECT_EQ(announced, address.data());
    const auto& calls = requester.vlmCalls();
    // Counts from the end, 1 being the last call, so requests made earlier do not shift the
    // numbers. calls refers to the requester's own list, which lets the helper serve the second
    // run as well.
    auto at = [&](std::size_t fromEnd) { return calls[calls.size() - fromEnd].regs; };
    // Read backwards, the found path is the announcement, the set of item 0Fh, the set of item 1
    // and, before them, the read of item 0Dh on the found handle.
    EXPECT_EQ(at(1).bx, 6);
    EXPECT_EQ(at(1).dx & 0xFF, 4) << "DL = connection kind";
    EXPECT_EQ(at(2).bx, 0x0F00);
    EXPECT_EQ(at(2).dx, 1) << "the found path stores the transport unchanged";
    EXPECT_EQ(at(3).bx, 0x0100);
    EXPECT_EQ(at(3).dx, 0x32);
    EXPECT_EQ(at(4).bx, 0x0D00);
    EXPECT_EQ(at(4).cx, 0x0B);

    found = false;
    // Drops the first run's calls, so the checks below can match only requests of the
    // new-connection path.
    requester.clearCalls();
    ASSERT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, address.data(), &handle), 0);
    EXPECT_EQ(made, address.data());
    EXPECT_EQ(at(1).dx & 0xFF, 4);
    EXPECT_EQ(at(2).bx, 0x0F00);
    EXPECT_EQ(at(2).cx, 0x0E) << "items are set on the new connection";
    EXPECT_EQ(at(2).dx, 0x21) << "a new connection stores transport 1 as 21h";
    EXPECT_EQ(handle, 0x0F) << "the handle is the CX of module 32h, function 6";
}

TEST_F(Contract, ChangeResource) {
    // Several services share module 32h, function 0Ch, and BX tells them apart: 0 reads the name
    // context, 2 reads and 3 writes TDS data, 5 changes the resource and 6 announces a connection.
    requester.answerVlm(0x32, 0x0C, [](Regs& r) { r.ax = 0x8801; });
    EXPECT_EQ(NWDSCHANGERESOURCEONCONNECTION(0x0D, 5), static_cast<int16>(0x8801)) << "the requester's code";
    const Regs& r = call(0).regs;
    EXPECT_EQ(r.bx, 5);
    EXPECT_EQ(r.cx, 0x0D);
    EXPECT_EQ(r.dx, 5);
}

TEST_F(Contract, ReadFromTdsCountsOnlyOnSuccess) {
    std::array<uint8, 8> buffer{};
    const uint8* seen = nullptr;
    // Captured by reference, so changing it later makes the second read fail. CX stays 6 in both,
    // which means that the final count of 0 has to come from the service.
    uint16 answer = 0;
    requester.answerVlm(0x32, 0x0C, [&](Regs& r) {
        seen = seenAt(r.di, r.es, 8);
        r.ax = answer;
        r.cx = 6;
    });
    uint16 count = 0xFFFF;
    EXPECT_EQ(NWREADFROMTDS(0x110, 8, 3, buffer.data(), &count), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(seen, buffer.data());
    const Regs& r = call(0).regs;
    EXPECT_EQ(r.bx, 2);
    EXPECT_EQ(r.dx, 0x110);
    EXPECT_EQ(r.cx, 8);
    EXPECT_EQ(r.si, 3);
    answer = 0x8850;
    EXPECT_EQ(static_cast<uint16>(NWREADFROMTDS(0x110, 8, 0, buffer.data(), &count)), 0x8850);
    EXPECT_EQ(count, 0) << "no count on failure, whatever CX says";
}

TEST_F(Contract, WriteToTdsHandsTheDataInDsSi) {
    const std::array<uint8, 8> data{1, 2, 3, 4, 5, 6, 7, 8};
    const uint8* seen = nullptr;
    requester.answerVlm(0x32, 0x0C, [&](Regs& r) {
        seen = seenAt(r.si, r.ds, 8);
        r.ax = 0;
    });
    EXPECT_EQ(NWWRITETOTDS(0x110, 8, 2039, data.data()), 0);
    EXPECT_EQ(seen, data.data());
    // The registers mirror the read: here the data is at DS:SI and the offset goes in DI, while
    // the read has its buffer at ES:DI and the offset in SI.
    const Regs& r = call(0).regs;
    EXPECT_EQ(r.bx, 3);
    EXPECT_EQ(r.dx, 0x110);
    EXPECT_EQ(r.cx, 8);
    EXPECT_EQ(r.di, 2039);
    EXPECT_EQ(r.es, nwreq::librarySegment()) << "only DS comes from the block";
}

using Operation = std::function<int16()>;
// expected defaults to the code for a missing requester, so only an operation that answers
// otherwise has to name its own.
struct Named {
    const char* name;
    Operation run;
    int16 expected = NWE_REQUESTER_NOT_LOADED;
};

class WithoutVlm : public dstest::MachineTest, public ::testing::WithParamInterface<Named> {};

TEST_P(WithoutVlm, EveryOperationFails) {
    // Takes effect by being in scope, so it has to be constructed before run() is called. The
    // shell is present here, which shows that these operations do not fall back to it.
    ScriptedRequester shellOnly({.vlm = false, .shell = true});
    EXPECT_EQ(GetParam().run(), GetParam().expected) << GetParam().name;
}

// Shared arguments for the operations below. Their lambdas capture nothing and run long after the
// list is built, so what they point to needs static storage; the contents are not checked.
uint8 kAddress[12] = {};
uint8 kByte = 0;
uint16 kWord = 0;
char kText[516] = {};

// The names hold spaces, which gtest does not accept in test names, so they go through caseName at
// the end.
INSTANTIATE_TEST_SUITE_P(
    Operations, WithoutVlm,
    ::testing::Values(
        Named{"name context", [] { return NWGETDEFAULTNAMECONTEXT(255, kText); }},
        Named{"preferred", [] { return NWGETPREFERREDDSSERVER(&kWord); }},
        // The search's own code is never returned: a failed first search is "none found".
        Named{"nearest", [] { return NWGETNEARESTDIRECTORYSERVICE(&kWord); }, NWE_NO_DS_CONNECTION},
        Named{"info", [] { return NWDSGETCONNECTIONINFO(9, &kByte, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr); }},
        Named{"id from address", [] { return NWGETCONNECTIONIDFROMADDRESS(1, 12, kAddress, &kWord); }},
        Named{"slot", [] { return NWDSGETCONNECTIONSLOT(4, 1, 12, kAddress, &kWord); }},
        Named{"resource", [] { return NWDSCHANGERESOURCEONCONNECTION(9, 5); }},
        Named{"read", [] { return NWREADFROMTDS(0x110, 8, 0, kText, &kWord); }},
        Named{"write", [] { return NWWRITETOTDS(0x110, 8, 0, kText); }}),
    [](const auto& info) { return dstest::caseName(info.param.name); });

}  // namespace
