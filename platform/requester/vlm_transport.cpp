// Module 20h, function 6: an NCP request described by fragment lists, gathered and scattered here.
#include <cstring>
#include <vector>

#include "platform/requester/ncp_client.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/vlm.h"
#include "platform/requester/vlm_services.h"

namespace platform::requester {
namespace {

// The descriptor array is copied out entry by entry in this size, so it must match the layout the
// caller put in memory.
constexpr std::size_t kDescriptorSize = sizeof(NCPFragment);

// Reads a fragment list; false when the list or any fragment it names lies outside what was mapped.
bool readFragments(FarPtr list, uint16_t count, Access access, std::vector<std::span<uint8_t>>& out) {
    // Bounding the count first also bounds the list length computed from it.
    if (count > kMaxFragments) return false;
    const uint8_t* raw = resolve(list, count * kDescriptorSize, Access::read);
    // An empty list needs no valid pointer, so null is refused only when descriptors were
    // promised.
    if (raw == nullptr && count != 0) return false;
    for (uint16_t i = 0; i < count; ++i) {
        NCPFragment f;
        std::memcpy(&f, raw + i * kDescriptorSize, kDescriptorSize);
        uint8_t* data = resolve(f.address, f.length, access);
        // Even a zero-length fragment must name a live selector that grants the access.
        if (data == nullptr) return false;
        out.emplace_back(data, f.length);
    }
    return true;
}

}  // namespace

void fragmentedNcp(RequesterState& state, NWRegisterBlock& regs) {
    Connection* c = state.connections.byVlmHandle(regs.cx);
    if (c == nullptr) {
        regs.ax = kVlmInvalidConnection;
        return;
    }
    std::vector<std::span<uint8_t>> request, reply;
    // Both lists are resolved before anything is sent, so a bad reply buffer fails without the
    // server having acted on the request.
    if (!readFragments(FarPtr{regs.si, regs.ds}, regs.bx, Access::read, request) ||
        !readFragments(FarPtr{regs.di, regs.es}, regs.dx, Access::write, reply)) {
        regs.ax = kVlmBadBuffer;
        return;
    }
    std::vector<uint8_t> gathered;
    for (auto f : request) gathered.insert(gathered.end(), f.begin(), f.end());

    NcpResult r = ncpRequest(*state.transport, *c, low(regs.ax), gathered, ncpOptionsFor(state));
    // Any other completion, an error code included, counts as an answer from the server.
    if (r.completion == ncp::kNoAnswer) noteSilence(state, *c);
    else noteAnswer(state, *c);
    std::size_t delivered = 0;
    for (auto f : reply) {
        // Fragments fill in order: a 10-byte reply into fragments of 4 and 8 bytes puts 4 in the
        // first and 6 in the second. Reply bytes beyond the last fragment are dropped, and DX
        // counts only those delivered.
        std::size_t n = std::min(f.size(), r.data.size() - delivered);
        if (n != 0) std::memcpy(f.data(), r.data.data() + delivered, n);
        delivered += n;
    }
    regs.dx = static_cast<uint16_t>(delivered);
    regs.ax = r.completion == 0 ? kVlmSuccess : static_cast<uint16_t>(kVlmNcpBase | r.completion);
}

}  // namespace platform::requester
