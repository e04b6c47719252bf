// Arbitrary reply packets for the fragment exchange and for name resolution. Input: a mode byte, then
// reply packets as a 16-bit little-endian length and that many bytes of NCP data, handed out in order
// to whichever server is asked next, through a transport of the fuzzer's own. The workstation is built
// once; each input leaves the requester state as it was then.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "client/requester/far_memory.h"
#include "client/requester_detection.h"
#include "ds_requester.h"
#include "ds_requests.h"
#include "dscodes.h"
#include "fuzz/support/footprint.h"
#include "fuzz/support/requester_checkpoint.h"
#include "platform/far_heap.h"
#include "platform/machine.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/requester.h"
#include "platform/requester/transport.h"
#include "platform/selectors.h"

namespace {

using platform::requester::Datagram;
using platform::requester::IpxAddress;
namespace ncp = platform::ncp;

IpxAddress server(uint8_t n) { return platform::requester::ipxForUdp(0xD500 + n, 0x7F000001, static_cast<uint16_t>(0xD500 + n)); }

struct Feed final : platform::requester::Transport {
    std::span<const uint8_t> rest;
    std::vector<Datagram> pending;

    // Every address is answered from the feed: a referral the input names never reaches the host's network.
    bool send(const IpxAddress&, std::span<const uint8_t> datagram) override {
        for (auto& d : next(datagram)) pending.push_back(std::move(d));
        return true;
    }
    std::optional<Datagram> receive(const IpxAddress&, platform::requester::Deadline) override {
        if (pending.empty()) return std::nullopt;
        Datagram d = std::move(pending.front());
        pending.erase(pending.begin());
        return d;
    }
    std::vector<Datagram> next(std::span<const uint8_t> request) {
        auto h = ncp::decodeRequestHeader(request);
        if (!h) return {};
        if (h->type == ncp::kCreateConnection) return {ncp::encodeReply({ncp::kReply, h->sequence, 3, h->task, 0, 0}, {})};
        // Out of input: the exchange is answered with an NCP error rather than silence, which would wait.
        if (rest.size() < 2) return {ncp::encodeReply({ncp::kReply, h->sequence, h->connection, h->task, 0xFD, 0}, {})};
        std::size_t n = std::min<std::size_t>(rest[0] | rest[1] << 8, rest.size() - 2);
        std::span<const uint8_t> data = rest.subspan(2, n);
        rest = rest.subspan(2 + n);
        uint8_t completion = 0;
        return {ncp::encodeReply({ncp::kReply, h->sequence, h->connection, h->task, completion, 0}, data)};
    }
};

std::string profile() {
    std::string p = "Workstation\n  RESIDENT = VLM\nNetwork\n  TICKS = 2\n  ADDRESS " +
                    platform::requester::formatIpxAddress(server(3)) + " = NONE\n";
    for (int i = 1; i <= 2; ++i)
        p += "Connection " + std::to_string(i) + "\n  ADDRESS = " + platform::requester::formatIpxAddress(server(i)) + "\n";
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const dsfuzz::RequesterCheckpoint& start = dsfuzz::initialisedWorkstation(profile());
    const dsfuzz::Footprint before = dsfuzz::Footprint::now();

    Feed feed;
    feed.rest = std::span<const uint8_t>(data + 1, size - 1);
    platform::requester::runningRequester()->transport = &feed;

    if (data[0] & 1) {
        const unicode name[] = {'C', 'N', '=', 'A', 0};
        uint32 entryId = 0;
        int16 error = 0;
        uint16 conn = 9;
        int16 rc = GLOBALRESOLVENAME(0, data[0] & 0x64, name, &entryId, &error, &conn);
        if (std::getenv("FUZZ_TRACE")) std::fprintf(stderr, "resolve %d entry %u conn %u\n", rc, entryId, conn);
    } else {
        std::vector<uint8_t> a(700), b(3), c(40);
        nwreq::FarBuffer ma(a.data(), a.size()), mb(b.data(), b.size()), mc(c.data(), c.size());
        NDSFragment reply[3] = {{ma.far(), 700}, {mb.far(), 3}, {mc.far(), static_cast<uint32>(data[0] >> 1)}};
        uint8_t request[600] = {};
        nwreq::FarBuffer mr(request, sizeof request);
        NDSFragment out[2] = {{mr.far(), 20}, {mr.far(20), static_cast<uint32>(data[0] & 2 ? 580 : 1)}};
        uint32 length = 0;
        int16 rc = NDSFRAGREQUEST(9, 57, 2, out, 3, reply, &length);
        if (std::getenv("FUZZ_TRACE")) std::fprintf(stderr, "request %d length %u\n", rc, length);
    }
    // Back to the workstation as built (which also takes the feed out), so that the next input finds
    // nothing of this one and nothing it made stays allocated between inputs.
    start.restore();
    dsfuzz::requireNothingKept(before);
    return 0;
}
