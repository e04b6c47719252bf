// A resident program handed a buffer shorter than the registers claim can neither read nor write past it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "client/requester/far_memory.h"
#include "ds_requester.h"
#include "platform/requester/ipx_address.h"
#include "support/machine_fixture.h"
#include "support/scripted_endpoint.h"

namespace {

using dstest::ScriptedEndpoint;

class ResidentBounds : public dstest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // BOTH serves the two tests, as one calls NWSHELLREQUEST and the other NWDSREQUEST.
        // Connection 1 must name the address that server is built with.
        startStation("Workstation\n  RESIDENT = BOTH\nConnection 1\n  ADDRESS = " +
                     platform::requester::formatIpxAddress(ScriptedEndpoint::testAddress(2)) + "\n");
        ASSERT_EQ(NWCallsInit(nullptr, nullptr), 0);
    }
    ScriptedEndpoint server{ScriptedEndpoint::testAddress(2)};
};

TEST_F(ResidentBounds, ShellNeitherReadsNorWritesPastShortBuffers) {
    std::array<uint8, 8> request{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<uint8, 12> replyArea{};
    replyArea.fill(0xEE);
    nwreq::FarBuffer req(static_cast<const void*>(request.data()), 4);  // only 4 bytes handed over
    nwreq::FarBuffer rep(replyArea.data(), 4);
    // Set once for both calls: the first must not reach the server, so the second is the one
    // answered with these 12 bytes.
    server.reply(0, std::vector<uint8>(12, 0x77));

    NWRegisterBlock regs{};
    regs.ax = 0xF268;
    regs.ds = req.segment();
    regs.cx = 8;  // claims more than was mapped
    regs.es = rep.segment();
    regs.dx = 4;
    NWSHELLREQUEST(&regs, NW_REQ_DS_FROM_BLOCK | NW_REQ_ES_FROM_BLOCK);
    EXPECT_NE(regs.ax & 0xFF, 0) << "request refused";
    EXPECT_TRUE(server.requests().empty()) << "nothing was read past the 4 bytes";

    // The block is filled again from zero because the call hands results back in it, such as the
    // completion in the low byte of ax.
    regs = NWRegisterBlock{};
    regs.ax = 0xF268;
    regs.ds = req.segment();
    regs.cx = 4;
    regs.es = rep.segment();
    regs.dx = 4;
    NWSHELLREQUEST(&regs, NW_REQ_DS_FROM_BLOCK | NW_REQ_ES_FROM_BLOCK);
    EXPECT_EQ(regs.ax & 0xFF, 0);
    EXPECT_EQ(regs.dx, 4) << "a 12-byte reply is cut to the 4 bytes given";
    // Bytes 4 to 11 lie in the array but outside the mapping. They keep the 0xEE fill, which a
    // 0x77 from the reply would show up against.
    for (std::size_t i = 4; i < replyArea.size(); ++i) EXPECT_EQ(replyArea[i], 0xEE) << "byte " << i;
}

TEST_F(ResidentBounds, VlmRefusesFragmentsLongerThanTheirMemory) {
    std::array<uint8, 4> request{1, 2, 3, 4};
    std::array<uint8, 16> replyArea{};
    replyArea.fill(0xEE);
    nwreq::FarBuffer req(static_cast<const void*>(request.data()), request.size());
    nwreq::FarBuffer rep(replyArea.data(), 4);
    // The request fragment is truthful, 4 bytes of 4, so only the reply fragment can be the reason
    // for the refusal.
    std::array<NCPFragment, 1> requestList{NCPFragment{req.far(), 4}};
    std::array<NCPFragment, 1> replyList{NCPFragment{rep.far(), 16}};  // claims 16 of a 4-byte mapping
    server.reply(0, std::vector<uint8>(16, 0x77));
    EXPECT_NE(NWDSREQUEST(9, 104, 1, requestList.data(), 1, replyList.data(), nullptr), 0);
    // The loop starts at 0, unlike the shell test: a refused call must leave even the 4 mapped
    // bytes alone.
    for (uint8 b : replyArea) EXPECT_EQ(b, 0xEE);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
