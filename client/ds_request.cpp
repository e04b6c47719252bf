// NWDSREQUEST: one NCP request, described by fragment lists, on a connection of either requester.
#include <array>
#include <cstring>

#include "client/requester/far_memory.h"
#include "client/vlm_modules.h"
#include "dscodes.h"
#include "ds_requester.h"

namespace {

using nwclient::kLastShellHandle;
using nwclient::kModuleTransport;
constexpr uint16 kFragmentedRequest = 6;
constexpr uint16 kSetPreferredConnection = 0xF000;
// The NCP function goes into the low byte: 0x17 gives AX = 0xF217.
constexpr uint16 kNcpPassThrough = 0xF200;
constexpr std::size_t kStagingSize = 546;
constexpr uint16 kPositiveLimit = 0x7FFF;

uint32 totalLength(const NCPFragment* fragments, uint16 count) {
    uint32 total = 0;
    for (uint16 i = 0; i < count; ++i) total += fragments[i].length;
    return total;
}

// Only the two fragment lists are mapped; the data is reached through the far addresses the
// fragments already carry, so there is no staging and no 546-byte limit.
int16 viaVlm(uint16 conn, uint16 function, uint16 requestCount, NCPFragment* request, uint16 replyCount,
             NCPFragment* reply, uint32* replyLength) {
    // The cast to const void* picks FarBuffer's read-only constructor.
    nwreq::FarBuffer requestList(static_cast<const void*>(request), requestCount * sizeof(NCPFragment));
    nwreq::FarBuffer replyList(static_cast<const void*>(reply), replyCount * sizeof(NCPFragment));
    NWRegisterBlock regs{};
    regs.ax = function;
    regs.bx = requestCount;
    regs.cx = conn;
    regs.dx = replyCount;
    regs.ds = requestList.segment();
    regs.si = 0;
    regs.es = replyList.segment();
    regs.di = 0;
    int16 result = NWVLMREQUEST(0, kModuleTransport, kFragmentedRequest, &regs, NW_REQ_DS_FROM_BLOCK | NW_REQ_ES_FROM_BLOCK);
    if (result == 0) {
        if (replyLength) *replyLength = regs.dx;
        return NW_SUCCESS;
    }
    // Positive codes keep only their low byte, so 0x0105 becomes NWE_VLM_POSITIVE_BASE | 0x05;
    // negative ones pass unchanged.
    if (result > 0 && result <= kPositiveLimit) return static_cast<int16>(NWE_VLM_POSITIVE_BASE | (result & 0xFF));
    return result;
}

// The pass-through takes one request and one reply buffer, so several fragments are joined in, or
// scattered from, a staging area of 546 bytes. A single fragment is handed over at its own address
// without that limit.
int16 viaShell(uint16 conn, uint16 function, uint16 requestCount, NCPFragment* request, uint16 replyCount,
               NCPFragment* reply, uint32* replyLength) {
    if (NWShellIsLoaded == 0) return NWE_SHELL_CONN_NOT_IN_USE;
    // Handle 0 skips the test because NWISIDINUSE reports it as not in use.
    if (conn != 0 && !NWISIDINUSE(conn)) return NWE_SHELL_CONN_NOT_IN_USE;

    // The pass-through block below does not carry the connection, so it must be selected first.
    NWRegisterBlock preferred{};
    preferred.ax = kSetPreferredConnection;
    preferred.dx = conn;
    (void)NWSHELLREQUEST(&preferred, 0);  // not examined: the pass-through below says what happened

    // Zeroed so that a short reply scatters zeros, never what the stack held before.
    std::array<uint8, kStagingSize> requestStaging{};
    std::array<uint8, kStagingSize> replyStaging{};

    FarPtr requestAddress{};
    uint32 requestLength = 0;
    nwreq::FarBuffer requestBuffer;
    if (requestCount == 1) {
        requestAddress = request[0].address;
        requestLength = request[0].length;
    } else {
        requestLength = totalLength(request, requestCount);
        // Must come before the copy loop, which does not check for room itself.
        if (requestLength > kStagingSize) return NWE_STAGING_OVERFLOW;
        uint32 at = 0;
        // Fragments of 7 and 40 bytes land at 0 and 7 and go out as 47.
        for (uint16 i = 0; i < requestCount; ++i) {
            if (!nwreq::readFar(request[i].address, std::span<uint8>(requestStaging.data() + at, request[i].length)))
                return NWE_BAD_BUFFER;
            at += request[i].length;
        }
        requestBuffer = nwreq::FarBuffer(static_cast<const void*>(requestStaging.data()), requestLength);
        requestAddress = requestBuffer.far();
    }

    FarPtr replyAddress{};
    uint32 replySize = 0;
    nwreq::FarBuffer replyBuffer;
    if (replyCount == 1) {
        replyAddress = reply[0].address;
        replySize = reply[0].length;
    } else {
        replySize = totalLength(reply, replyCount);
        if (replySize > kStagingSize) return NWE_STAGING_OVERFLOW;
        // Unlike the request staging this is mapped for writing, since the answer is put there.
        replyBuffer = nwreq::FarBuffer(replyStaging.data(), replySize);
        replyAddress = replyBuffer.far();
    }

    NWRegisterBlock regs{};
    regs.ax = static_cast<uint16>(kNcpPassThrough | (function & 0xFF));
    regs.ds = requestAddress.selector;
    regs.si = requestAddress.offset;
    regs.cx = static_cast<uint16>(requestLength);
    regs.es = replyAddress.selector;
    regs.di = replyAddress.offset;
    regs.dx = static_cast<uint16>(replySize);
    const int16 issued = NWSHELLREQUEST(&regs, NW_REQ_DS_FROM_BLOCK | NW_REQ_ES_FROM_BLOCK);

    // A call the interrupt refused carried no answer: its AL is no server's completion code.
    uint8 completion = static_cast<uint8>(regs.ax & 0xFF);
    int16 result = issued != NW_SUCCESS ? issued
                   : completion != 0    ? static_cast<int16>(NWE_NCP_BASE | completion)
                                        : NW_SUCCESS;
    if (result == NW_SUCCESS && replyLength) *replyLength = regs.dx;

    if (replyCount > 1) {
        uint32 copied = 0;
        // Stops once the DX bytes of the answer are covered, but a fragment that has begun is
        // written whole. With fragments of 8, 100 and 20 and DX = 50, the second gets 42 reply
        // bytes and 58 zeros, and the third is left alone.
        for (uint16 i = 0; i < replyCount && copied < regs.dx; ++i) {
            if (!nwreq::writeFar(reply[i].address, std::span<const uint8>(replyStaging.data() + copied, reply[i].length)))
                return NWE_BAD_BUFFER;
            copied += reply[i].length;
        }
    }
    return result;
}

}  // namespace

// Handles above kLastShellHandle go to the VLM requester unless a shell answers on its own; the
// rest go to the shell. Before detection a low handle is refused, as viaShell finds
// NWShellIsLoaded still 0.
extern "C" int16 NWDSREQUEST(uint16 conn, uint16 function, uint16 requestCount, NCPFragment* request,
                             uint16 replyCount, NCPFragment* reply, uint32* replyLength) {
    if (replyLength) *replyLength = 0;
    // The path follows the state words as they stand; before NWCallsInit only the VLM call detects.
    if (conn > kLastShellHandle && NWShellIsLoaded != NW_SHELL_ANSWERS)
        return viaVlm(conn, function, requestCount, request, replyCount, reply, replyLength);
    return viaShell(conn, function, requestCount, request, replyCount, reply, replyLength);
}
