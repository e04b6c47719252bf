// GLOBALREQUEST and NDSFRAGREQUEST: the directory message header around the caller's fragments, and the
// completion code that begins every reply.
#include <array>
#include <cstddef>
#include <cstring>

#include "client/little_endian.h"
#include "client/requester/far_memory.h"
#include "directory/fragment_exchange.h"
#include "dscodes.h"
#include "ds_requests.h"

namespace {

// Frames directory requests and separates the completion code from the reply data. Both entry
// points go through fragRequest, which puts its own header before the request fragments and a
// completion word before the reply fragments. NDSFRAGREQUEST takes fragments that are already
// mapped, while GLOBALREQUEST maps two plain buffers first. The lengths they report include the 4
// completion bytes.
constexpr std::size_t kMessageHeaderSize = 20;
constexpr std::size_t kCompletionSize = 4;
constexpr uint16 kHeaderAfterSize = 12;  // flags, verb, reply buffer size follow the message size field
constexpr uint32 kMessageFlags = 0;

// Header and completion word share one struct so that a single mapping serves both directions.
struct Message {
    uint8 header[kMessageHeaderSize];
    uint8 completion[kCompletionSize];
};

using nwclient::get32;
using nwclient::put32;

// Totals are formed in 16 bits, as the message header carries them.
uint16 total(const NDSFragment* list, uint16 count) {
    // Lists are expected to total less than 64 KB: 40000 + 30000 would come out as 4464.
    uint16 t = 0;
    for (uint16 i = 0; i < count; ++i) t = static_cast<uint16>(t + static_cast<uint16>(list[i].length));
    return t;
}

struct Outcome {
    int16 code;
    bool replied;
    uint32 length;  // 0 unless the reply message completed
};

Outcome fragRequest(uint16 conn, int32 verb, uint16 requestCount, const NDSFragment* request, uint16 replyCount,
                    const NDSFragment* reply) {
    if (requestCount > NDS_MAX_FRAGMENTS || replyCount > NDS_MAX_FRAGMENTS) return {DSE_TOO_MANY_FRAGMENTS, false, 0};
    // A null list is accepted when its count is 0.
    if ((requestCount != 0 && request == nullptr) || (replyCount != 0 && reply == nullptr))
        return {DSE_NULL_POINTER, false, 0};

    Message m{};
    put32(m.header + 0, NDS_REPLY_PACKET_DATA);
    // The size leaves out the first two fields, so a 100-byte request is announced as 112.
    put32(m.header + 4, static_cast<uint16>(total(request, requestCount) + kHeaderAfterSize));
    put32(m.header + 8, kMessageFlags);
    put32(m.header + 12, static_cast<uint32>(verb));
    // Counts the caller's room only, without the completion word.
    put32(m.header + 16, total(reply, replyCount));
    nwreq::FarBuffer mapped(&m, sizeof m);
    if (!mapped.valid()) return {DSE_NO_MEMORY, false, 0};

    // One slot more than the caller's maximum, since slot 0 holds the framing and the caller's
    // fragments move up by one.
    std::array<NDSFragment, NDS_MAX_FRAGMENTS + 1> requestList{}, replyList{};
    requestList[0] = NDSFragment{mapped.far(offsetof(Message, header)), kMessageHeaderSize};
    replyList[0] = NDSFragment{mapped.far(offsetof(Message, completion)), kCompletionSize};
    for (uint16 i = 0; i < requestCount; ++i) requestList[i + 1] = request[i];
    for (uint16 i = 0; i < replyCount; ++i) replyList[i + 1] = reply[i];

    nwds::ExchangeResult r = nwds::fragmentExchange(conn, std::span(requestList.data(), requestCount + 1u),
                                                    std::span(replyList.data(), replyCount + 1u));
    if (r.code != NW_SUCCESS) return {r.code, r.replied, 0};
    // A reply too short for the completion word leaves no code to return.
    if (r.length < kCompletionSize) return {DSE_BAD_FRAGMENT, true, 0};
    // The length is kept even when the server reports a failure, so a caller can still read data
    // sent with the error, as name resolution does.
    return {static_cast<int16>(get32(m.completion) & 0xFFFF), true, r.length};
}

}  // namespace

extern "C" {

int16 NDSFRAGREQUEST(uint16 connHandle, int32 verb, uint16 requestCount, const NDSFragment* request,
                     uint16 replyCount, const NDSFragment* reply, uint32* replyLength) {
    Outcome o = fragRequest(connHandle, verb, requestCount, request, replyCount, reply);
    // The caller must preset *replyLength, because it keeps its old value when nothing completed.
    if (o.length != 0 && replyLength) *replyLength = o.length;  // 0: the message did not complete
    return o.code;
}

int16 GLOBALREQUEST(uint16 connHandle, int16 verb, uint16 requestLength, const void* request, uint16 replySize,
                    uint16* replyLength, void* reply) {
    if ((requestLength != 0 && request == nullptr) || (replySize != 0 && reply == nullptr)) return DSE_NULL_POINTER;
    // Declared outside the branches so that both mappings are still alive while fragRequest runs.
    nwreq::FarBuffer requestMapped, replyMapped;
    NDSFragment requestFragment{}, replyFragment{};
    if (requestLength != 0) {
        requestMapped = nwreq::FarBuffer(request, requestLength);
        if (!requestMapped.valid()) return DSE_NO_MEMORY;
        requestFragment = NDSFragment{requestMapped.far(), requestLength};
    }
    if (replySize != 0) {
        replyMapped = nwreq::FarBuffer(reply, replySize);
        if (!replyMapped.valid()) return DSE_NO_MEMORY;
        replyFragment = NDSFragment{replyMapped.far(), replySize};
    }
    // An empty buffer is passed as a count of 0, so its blank fragment is not looked at.
    Outcome o = fragRequest(connHandle, verb, requestLength != 0 ? 1 : 0, &requestFragment, replySize != 0 ? 1 : 0,
                            &replyFragment);
    // A -223 that the transport gave carries no reply: its length is 0, not whatever was there.
    if ((o.code == NW_SUCCESS || o.code == DSE_SUCCESS_WITH_REPLY) && replyLength)
        *replyLength = static_cast<uint16>(o.length);
    // On other codes *replyLength is left as it was. When it is set, 10 bytes of data are reported
    // as 14.
    return o.code;
}

}  // extern "C"
