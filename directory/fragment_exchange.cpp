#include "client/little_endian.h"
#include "directory/fragment_exchange.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "client/requester/far_memory.h"
#include "dscodes.h"
#include "ds_requester.h"
#include "ds_requests.h"

namespace nwds {
namespace {

constexpr uint16 kNcpDirectory = 104;
constexpr uint8 kSubfunctionFragment = 2;
constexpr uint16 kRequestHeaderSize = 5;  // subfunction, handle
constexpr uint16 kReplyHeaderSize = 8;    // fragment size, handle
constexpr uint32 kHandleSize = 4;
constexpr std::size_t kPacketEntries = 5;  // the packet header and four pieces

static_assert(NDS_PACKET_SIZE - kRequestHeaderSize == NDS_REQUEST_PACKET_DATA);
static_assert(NDS_PACKET_SIZE - kReplyHeaderSize == NDS_REPLY_PACKET_DATA);

// Where the next byte of a caller list is taken from or goes to.
struct Position {
    std::size_t index = 0;
    uint16 offset = 0;
};

uint16 lengthOf(const NDSFragment& f) { return static_cast<uint16>(f.length); }

uint32 bytesFrom(std::span<const NDSFragment> list, Position p) {
    uint32 n = 0;
    for (std::size_t i = p.index; i < list.size(); ++i) n += lengthOf(list[i]);
    return p.index < list.size() ? n - p.offset : 0;
}

void advance(std::span<const NDSFragment> list, Position& p, uint32 bytes) {
    while (p.index < list.size()) {
        uint16 left = static_cast<uint16>(lengthOf(list[p.index]) - p.offset);
        if (bytes < left) {
            p.offset = static_cast<uint16>(p.offset + bytes);
            return;
        }
        bytes -= left;
        ++p.index;
        p.offset = 0;
        if (bytes == 0) return;
    }
}

struct PacketList {
    std::array<NCPFragment, kPacketEntries> entries{};
    uint16 count = 1;      // entry 0 is the packet header
    uint32 covered = 0;    // caller bytes the list reaches
    bool capped = false;   // caller bytes remained when the entries ran out
};

// Describes the next packet's share of a caller list, from the position; returns the position after
// the entries it made (empty fragments the list took included).
Position fillFragList(PacketList& packet, uint16 room, std::span<const NDSFragment> list, Position p) {
    packet.count = 1;
    packet.covered = 0;
    while (room != 0 && packet.count < kPacketEntries && p.index < list.size()) {
        uint16 left = static_cast<uint16>(lengthOf(list[p.index]) - p.offset);
        uint16 take = left > room ? room : left;
        packet.entries[packet.count++] = NCPFragment{nwreq::farOffset(list[p.index].address, p.offset), take};
        packet.covered += take;
        room = static_cast<uint16>(room - take);
        if (take == left) {
            ++p.index;
            p.offset = 0;
        } else {
            p.offset = static_cast<uint16>(p.offset + take);
        }
    }
    packet.capped = packet.count == kPacketEntries && bytesFrom(list, p) != 0;
    return p;
}

using nwclient::get32;
using nwclient::put32;

// The packet headers and the sink for reply data past the caller's buffer, in one mapped frame.
struct Frame {
    uint8 request[kRequestHeaderSize];
    uint8 reply[kReplyHeaderSize];
    uint8 discard[NDS_REPLY_PACKET_DATA];
};

class Exchange {
public:
    Exchange(uint16 conn, std::span<const NDSFragment> request, std::span<const NDSFragment> reply)
        : conn_(conn), request_(request), reply_(reply), mapped_(&frame_, sizeof frame_) {
        requestList_.entries[0] = NCPFragment{mapped_.far(offsetof(Frame, request)), kRequestHeaderSize};
        replyList_.entries[0] = NCPFragment{mapped_.far(offsetof(Frame, reply)), kReplyHeaderSize};
        frame_.request[0] = kSubfunctionFragment;
    }
    // The fragment lists hold far addresses of this object's own frame: a copy or a move would send
    // from and land in the old one.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    Exchange(Exchange&&) = delete;
    Exchange& operator=(Exchange&&) = delete;

    ExchangeResult run() {
        if (!mapped_.valid()) return fail(DSE_NO_MEMORY);
        fillReplyList();
        Position sent;
        do {
            put32(frame_.request + 1, handle_);
            // The request moves on as the list did, so the empty fragments it took are not sent again.
            sent = fillFragList(requestList_, NDS_REQUEST_PACKET_DATA, request_, sent);
            if (int16 rc = send(requestList_.count); rc != NW_SUCCESS) return fail(rc);
        } while (bytesFrom(request_, sent) != 0);

        // The message is bounded by what its length can say and by progress, not by how many packets
        // the server cuts it into.
        for (uint32 empty = 0;;) {
            // Data past what the list could place would leave a hole in the caller's buffer.
            if (replyList_.capped && data_ > replyList_.covered) return fail(DSE_BAD_FRAGMENT);
            advance(reply_, received_, data_ < replyList_.covered ? data_ : replyList_.covered);
            result_.length += data_;
            if (result_.length > NDS_MAX_REPLY_MESSAGE) return fail(DSE_BAD_FRAGMENT);
            if (handle_ == NDS_NO_FRAGMENT_HANDLE) return result_;
            empty = data_ == 0 ? empty + 1 : 0;
            if (empty >= NDS_MAX_EMPTY_REPLY_PACKETS) return fail(DSE_BAD_FRAGMENT);
            put32(frame_.request + 1, handle_);
            fillReplyList();
            if (int16 rc = send(1); rc != NW_SUCCESS) return fail(rc);
        }
    }

private:
    ExchangeResult fail(int16 code) {
        result_.code = code;
        return result_;
    }

    // Room the caller's list leaves in the packet goes to the discard area, so every byte that arrives
    // is counted by the transport and a fragment size can be held against it.
    void fillReplyList() {
        fillFragList(replyList_, NDS_REPLY_PACKET_DATA, reply_, received_);
        uint16 room = static_cast<uint16>(NDS_REPLY_PACKET_DATA - replyList_.covered);
        replyRoom_ = replyList_.covered;
        if (room != 0 && replyList_.count < kPacketEntries) {
            replyList_.entries[replyList_.count++] = NCPFragment{mapped_.far(offsetof(Frame, discard)), room};
            replyRoom_ += room;
        }
    }

    int16 send(uint16 requestCount) {
        std::memset(frame_.reply, 0, sizeof frame_.reply);
        uint32 arrived = 0;
        int16 rc = NWDSREQUEST(conn_, kNcpDirectory, requestCount, requestList_.entries.data(), replyList_.count,
                               replyList_.entries.data(), &arrived);
        if (rc != NW_SUCCESS) return rc;
        if (arrived < kReplyHeaderSize) return DSE_BAD_FRAGMENT;
        uint32 size = get32(frame_.reply);
        if (size < kHandleSize || size - kHandleSize > NDS_REPLY_PACKET_DATA) return DSE_BAD_FRAGMENT;
        // A full list leaves the data past the caller's buffer nowhere to land: that part is counted, and
        // only what had room is held against what arrived.
        uint32 data = size - kHandleSize;
        if ((data < replyRoom_ ? data : replyRoom_) > arrived - kReplyHeaderSize) return DSE_BAD_FRAGMENT;
        handle_ = get32(frame_.reply + 4);
        data_ = data;
        result_.replied = true;
        return NW_SUCCESS;
    }

    uint16 conn_;
    std::span<const NDSFragment> request_, reply_;
    Frame frame_{};
    nwreq::FarBuffer mapped_;
    PacketList requestList_, replyList_;
    Position received_;
    uint32 handle_ = NDS_NO_FRAGMENT_HANDLE;
    uint32 data_ = 0;
    uint32 replyRoom_ = 0;  // bytes the reply list's entries after the header can take
    ExchangeResult result_;
};

}  // namespace

ExchangeResult fragmentExchange(uint16 connHandle, std::span<const NDSFragment> request,
                                std::span<const NDSFragment> reply) {
    return Exchange(connHandle, request, reply).run();
}

}  // namespace nwds
