// GLOBALRESOLVENAME and the Resolve Name request: from a canonical name to the connection and entry ID
// of a server that holds it, following the answer of each server asked.
#include <cstddef>
#include <cstdint>

#include "client/requester/far_memory.h"
#include "directory/far_block.h"
#include "directory/name_resolution_steps.h"
#include "dscodes.h"
#include "runtime/far_heap.h"

namespace nwds {
namespace {

// Turns a canonical name into a connection and an entry ID with a single request whose reply
// decides the next step. GLOBALRESOLVENAME settles which connection to ask, RESOLVENAMEPROTOCOL
// encodes and sends the request, and answer branches on the kind word that opens the reply.
// ResolveOnConnection is the narrower form that the referral walk uses for each further server.
// The context's CTX_KEY_CONNECTION carries state between resolutions: it is read for the starting
// point and rewritten when another server is chosen.
constexpr std::size_t kRequestBlockSize = 551;  // a name of up to 257 characters fits
constexpr uint32 kResolveVersion = 0;
constexpr uint32 kTransportCount = 1;
constexpr uint32 kTransportIpx = 0;
constexpr uint32 kCompletionSize = 4;
constexpr uint8 kConnFlagDirectory = 0x01;

// Owns the reply buffer, so the early returns below need no cleanup of their own. Copying one
// would free the same buffer twice.
struct ReplyBuffer {
    DSBuffer* b = nullptr;
    ~ReplyBuffer() {
        if (b) NWDSFREEBUF(b);
    }
};

// The first failing put stops the chain, and the cursor is then of no use to the caller.
// WPutAlign32 is given no base pointer, so padding can only go by address; that is why the caller
// starts on a 4-byte boundary.
int16 buildRequest(uint8*& cursor, uint8* limit, const unicode* name, uint32 flags, uint32 third) {
    int16 rc = WPutInt32(&cursor, limit, kResolveVersion);
    if (rc == 0) rc = WPutInt32(&cursor, limit, flags);
    if (rc == 0) rc = WPutInt32(&cursor, limit, third);
    if (rc == 0) rc = WPutString(&cursor, limit, name);
    if (rc == 0) rc = WPutAlign32(&cursor, limit);
    // Two lists of one transport each follow the name: 1, 0, 1, 0, which is 16 bytes.
    for (int i = 0; i < 2 && rc == 0; ++i) {
        rc = WPutInt32(&cursor, limit, kTransportCount);
        if (rc == 0) rc = WPutInt32(&cursor, limit, kTransportIpx);
    }
    return rc;
}

bool isDirectoryConnection(uint16 conn) {
    uint8 flags = 0;
    // A failed query counts as no directory connection, so the caller falls back to another one.
    return NWDSGETCONNECTIONINFO(conn, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr) == NW_SUCCESS &&
           (flags & kConnFlagDirectory) != 0;
}

// The context's connection while it is still a directory connection, else the nearest or preferred one.
int16 startingConnection(NWDSContextHandle context, uint16& conn) {
    conn = NDS_NO_CONNECTION;
    if (NWDSGETCONTEXT(context, CTX_KEY_CONNECTION, &conn) != NW_SUCCESS) conn = NDS_NO_CONNECTION;
    // A stored connection that no longer leads to a directory server is dropped here, which sends
    // the search on to the nearest server.
    if (conn != NDS_NO_CONNECTION && !isDirectoryConnection(conn)) conn = NDS_NO_CONNECTION;
    if (conn != NDS_NO_CONNECTION) return NW_SUCCESS;
    if (NWGETNEARESTDIRECTORYSERVICE(&conn) != NW_SUCCESS) {
        // 8855h (the preferred server not attached, another handle delivered) counts as the failure it
        // names: a resolution does not start from a connection it was not pointed to.
        if (int16 rc = NWGETPREFERREDDSSERVER(&conn); rc != NW_SUCCESS) return rc;
    }
    // Only a newly found connection is stored. The result is ignored, since the resolution can go
    // on with conn either way.
    NWDSSETCONTEXT(context, CTX_KEY_CONNECTION, &conn);
    return NW_SUCCESS;
}

// Kind 2: the entry is on one other server, whose address follows.
int16 remoteEntry(NWDSContextHandle context, ReplyReader& r, uint32* entryId, uint16* conn) {
    NDSAddress address{};
    // *entryId is written before a connection exists, so after a later failure it must not be
    // used.
    int16 rc = r.int32(*entryId);
    if (rc == 0) rc = r.skip32();
    if (rc == 0) rc = r.skip32();
    if (rc == 0) rc = r.int32(address.type);
    if (rc == 0) rc = WGetData(&r.cursor, r.limit, &address.length, &address.address);
    if (rc != NW_SUCCESS) return rc;
    rc = NDSGETCONNECTIONSLOT(conn, &address, NDS_CONNECTION_KIND);
    // NWE_CONNECTION_SLOT_SET is accepted like success; other codes are folded into one that says
    // the server could not be reached.
    if (rc != NW_SUCCESS && rc != NWE_CONNECTION_SLOT_SET) return DSE_NO_CONNECTABLE_SERVER;
    NWDSSETCONTEXT(context, CTX_KEY_CONNECTION, conn);
    return NW_SUCCESS;
}

// Kind 6: referrals, in order of network distance.
int16 referrals(NWDSContextHandle context, uint32 flags, ReplyReader& r, uint32* entryId, uint16* conn,
                const unicode* name) {
    uint32 count = 0;
    int16 rc = r.skip32();
    if (rc == 0) rc = r.int32(*entryId);
    if (rc == 0) rc = r.int32(count);
    if (rc != NW_SUCCESS) return rc;
    if (count == 0) return DSE_TOO_MANY_FRAGMENTS;
    // Of the caller's flags only DS_RESOLVE_KEEP_REFERRAL goes on to the other servers;
    // ResolveOnConnection adds DS_RESOLVE_REFERRAL itself.
    return ResolveReferrals(context, flags & DS_RESOLVE_KEEP_REFERRAL, count, r, conn, name, entryId);
}

int16 answer(NWDSContextHandle context, uint32 flags, DSBuffer* reply, const unicode* name, uint32* entryId,
             int16* errorOut, uint16* conn) {
    ReplyReader r = ReplyReader::of(reply);
    uint32 kind = 0;
    if (int16 rc = r.int32(kind); rc != NW_SUCCESS) return rc;
    switch (kind) {
        case NDS_RESOLVE_NOT_FOUND: {
            uint32 error = 0;
            if (int16 rc = r.int32(error); rc != NW_SUCCESS) return rc;
            // The server's code is the low half of the word: 0xFFFFFDA7 becomes 0xFDA7, which is
            // -601. The return value stays DSE_NO_SUCH_OBJECT whatever that code is.
            if (errorOut) *errorOut = static_cast<int16>(error & 0xFFFF);
            return DSE_NO_SUCH_OBJECT;
        }
        case NDS_RESOLVE_LOCAL_ENTRY:
            // The server asked holds the entry, so the connection handle is already right.
            return r.int32(*entryId);
        case NDS_RESOLVE_REMOTE_ENTRY:
            return remoteEntry(context, r, entryId, conn);
        case NDS_RESOLVE_REFERRALS:
            return referrals(context, flags, r, entryId, conn, name);
        default:
            return DSE_UNEXPECTED_ANSWER;
    }
}

}  // namespace

int16 ResolveOnConnection(uint16 conn, uint32 flags, const unicode* name, uint32* entryId) {
    ReplyBuffer reply;
    if (int16 rc = NWDSALLOCBUF(NDS_RESOLVE_REPLY_SIZE, &reply.b); rc != NW_SUCCESS) return rc;
    int16 rc = RESOLVENAMEPROTOCOL(conn, name, flags | DS_RESOLVE_REFERRAL, 0, reply.b);
    // Passed back unchanged, because ResolveReferrals compares the code with
    // DSE_TRY_NEXT_REFERRAL.
    if (rc < 0) return rc;
    ReplyReader r = ReplyReader::of(reply.b);
    uint32 kind = 0;
    if (rc = r.int32(kind); rc != NW_SUCCESS) return rc;
    // Referrals from this server are refused rather than followed, which keeps the walk one level
    // deep.
    if (kind != NDS_RESOLVE_LOCAL_ENTRY) return DSE_UNEXPECTED_ANSWER;
    return r.int32(*entryId);
}

}  // namespace nwds

extern "C" {

int16 RESOLVENAMEPROTOCOL(uint16 conn, const unicode* name, uint32 flags, uint32 third, DSBuffer* reply) {
    if (name == nullptr || reply == nullptr) return DSE_NULL_POINTER;
    FarBlock block(nwds::kRequestBlockSize);
    if (!block.ok()) return DSE_NO_MEMORY;
    uint8* base = block.as<uint8>();
    uint8* limit = base + nwds::kRequestBlockSize;
    // Moves up to the next multiple of 4: an address ending in binary 10 gains 2 bytes, an aligned
    // one none. At most 3 bytes go here, 12 to the leading words and 16 to the transports, leaving
    // 520 of the 551 for the encoded name; 257 characters and a terminator take 516.
    uint8* start = base + ((4 - (reinterpret_cast<std::uintptr_t>(base) & 3)) & 3);
    uint8* cursor = start;
    if (int16 rc = nwds::buildRequest(cursor, limit, name, flags, third); rc != NW_SUCCESS) return rc;

    // Emptied before anything can fail in the exchange, so a reused buffer never shows an earlier
    // reply.
    reply->cursor = reply->data;
    reply->curLength = 0;
    nwreq::FarBuffer requestMapped(static_cast<const void*>(start), static_cast<std::size_t>(cursor - start));
    nwreq::FarBuffer replyMapped(reply->data, reply->maxLength);
    if (!requestMapped.valid() || !replyMapped.valid()) return DSE_NO_MEMORY;
    NDSFragment request{requestMapped.far(), static_cast<uint32>(cursor - start)};
    NDSFragment replyFragment{replyMapped.far(), reply->maxLength};
    // Must start at 0: NDSFRAGREQUEST leaves it untouched when no reply message completed.
    uint32 length = 0;
    int16 rc = NDSFRAGREQUEST(conn, NDS_VERB_RESOLVE_NAME, 1, &request, 1, &replyFragment, &length);
    // The reported length may run past the buffer (excess packets are counted, not kept).
    uint32 data = length >= nwds::kCompletionSize ? length - nwds::kCompletionSize : 0;
    // With room for 1000 bytes, a reported 24 gives 20 and a reported 1504 gives 1000, so readers
    // stay inside the buffer.
    reply->curLength = data < reply->maxLength ? data : reply->maxLength;
    return rc;
}

int16 GLOBALRESOLVENAME(NWDSContextHandle context, uint32 flags, const unicode* name, uint32* entryId,
                        int16* errorOut, uint16* connHandle) {
    if (name == nullptr || entryId == nullptr || connHandle == nullptr) return DSE_NULL_POINTER;
    uint16 conn = *connHandle;
    // Without DS_RESOLVE_CHOOSE_CONN the caller's *connHandle is used as it stands.
    if ((flags & DS_RESOLVE_CHOOSE_CONN) != 0) {
        if (int16 rc = nwds::startingConnection(context, conn); rc != NW_SUCCESS) return rc;
    }
    *connHandle = conn;
    nwds::ReplyBuffer reply;
    if (int16 rc = NWDSALLOCBUF(NDS_RESOLVE_REPLY_SIZE, &reply.b); rc != NW_SUCCESS) return rc;
    int16 rc = RESOLVENAMEPROTOCOL(conn, name, flags, 0, reply.b);
    // DSE_NO_SUCH_OBJECT is let through so that answer can read the error in the reply and hand it
    // to errorOut.
    if (rc < 0 && rc != DSE_NO_SUCH_OBJECT) return rc;
    return nwds::answer(context, flags, reply.b, name, entryId, errorOut, connHandle);
}

}  // extern "C"
