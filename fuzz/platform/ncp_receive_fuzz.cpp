// The requester's whole receive path over a socket of the fuzzer's own: UDP sender checks, NCP reply
// headers, sequence and connection numbers, busy notices, short and repeated packets, for a service
// connection request and then a request on it.
//
// Input: a flags byte (bit 0: the connection already has a number, taken from the next two bytes), then
// datagrams, each a control byte, a length byte and that many bytes. Control: bit 0 from another port,
// bit 1 from another host, bit 2 the request's sequence number written in, bit 3 the connection's
// number written in, bit 4 handed out twice, bit 5 the last datagram answering the packet just sent
// (the rest wait for the next one).
//
// What the requester takes as the answer must be the last datagram it was handed, and that one must be
// from the server, a whole reply header, on the request's sequence and connection; when nothing so
// qualified it must report no answer.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/requester/ncp_client.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/udp_transport.h"

namespace {

namespace ncp = platform::ncp;
namespace rq = platform::requester;

constexpr rq::UdpPeer kServer{0x7F000001, 0xD501};

void check(bool ok) {
    if (!ok) std::abort();
}

class FeedSocket final : public rq::DatagramSocket {
public:
    explicit FeedSocket(std::span<const uint8_t> feed) : feed_(feed) {}

    // What the requester must take as an answer now: the request just sent, on this connection
    // (kNoConnection: a create request, answered with any number).
    uint8_t sequence = 0;
    std::optional<uint16_t> connection;
    bool anyQualified = false;
    std::optional<std::vector<uint8_t>> lastHandedOut;
    bool lastQualified = false;
    // A qualifying reply said the server does not know the connection: the requester goes on to a new
    // connection and a request on it, which this oracle does not follow.
    bool unknownConnection = false;

    bool sendTo(const rq::UdpPeer& to, std::span<const uint8_t> datagram) override {
        check(to == kServer);
        auto h = ncp::decodeRequestHeader(datagram);
        check(h.has_value());
        sent_ = *h;
        queueNextBatch();
        return true;
    }

    std::optional<Received> receive(rq::Deadline) override {
        if (queue_.empty()) return std::nullopt;
        Received r = std::move(queue_.front());
        queue_.pop_front();
        checkHeaderRoundTrip(r.bytes);
        lastQualified = qualifies(r);
        anyQualified = anyQualified || lastQualified;
        if (lastQualified && (ncp::decodeReplyHeader(r.bytes)->status & ncp::kStatusBadConnection) != 0)
            unknownConnection = true;
        lastHandedOut = r.bytes;
        return r;
    }

private:
    bool qualifies(const Received& r) const {
        if (!(r.from == kServer) || r.bytes.size() < ncp::kReplyHeaderSize) return false;
        auto h = ncp::decodeReplyHeader(r.bytes);
        return h && h->type == ncp::kReply && h->sequence == sequence && (!connection || h->connection == *connection);
    }

    static void checkHeaderRoundTrip(const std::vector<uint8_t>& bytes) {
        auto h = ncp::decodeReplyHeader(bytes);
        check(h.has_value() == (bytes.size() >= ncp::kReplyHeaderSize ||
                                (bytes.size() >= ncp::kRequestHeaderSize && (bytes[0] << 8 | bytes[1]) != ncp::kReply)));
        if (!h || h->type != ncp::kReply) return;
        std::span<const uint8_t> data(bytes.begin() + ncp::kReplyHeaderSize, bytes.end());
        check(ncp::encodeReply(*h, data) == bytes);
    }

    void queueNextBatch() {
        while (feed_.size() >= 2) {
            uint8_t control = feed_[0];
            std::size_t n = std::min<std::size_t>(feed_[1], feed_.size() - 2);
            std::vector<uint8_t> bytes(feed_.begin() + 2, feed_.begin() + 2 + static_cast<long>(n));
            feed_ = feed_.subspan(2 + n);
            if (control & 4 && bytes.size() > 2) bytes[2] = sent_.sequence;
            if (control & 8 && bytes.size() > 5) {
                bytes[3] = static_cast<uint8_t>(sent_.connection);
                bytes[5] = static_cast<uint8_t>(sent_.connection >> 8);
            }
            rq::UdpPeer from = kServer;
            if (control & 1) from.port = static_cast<uint16_t>(from.port + 1);
            if (control & 2) from.ipv4 += 1;
            queue_.push_back({from, bytes});
            if (control & 16) queue_.push_back({from, bytes});
            if (control & 32) return;
        }
    }

    std::span<const uint8_t> feed_;
    ncp::RequestHeader sent_{};
    std::deque<Received> queue_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    FeedSocket socket(std::span<const uint8_t>(data + 3, size - 3));
    rq::UdpTransport udp(socket);
    rq::Connection c;
    c.address = rq::ipxForUdp(1, kServer.ipv4, kServer.port);

    if (data[0] & 1) {
        c.ncpConnection = static_cast<uint16_t>(data[1] | data[2] << 8);
        if (c.ncpConnection == 0 || c.ncpConnection == 0xFFFF) return 0;
        c.sequence = data[1];
    } else {
        socket.sequence = 0;
        socket.connection.reset();
        bool made = rq::createServiceConnection(udp, c);
        if (made) {
            check(socket.lastQualified);
            auto h = ncp::decodeReplyHeader(*socket.lastHandedOut);
            check(h->completion == 0 && h->connection == c.ncpConnection);
            check(c.ncpConnection != 0 && c.ncpConnection != 0xFFFF);
        } else {
            check(c.ncpConnection == 0);
            if (socket.anyQualified) {
                // Refused for what the qualifying reply said: a failure, or a number that names nothing.
                check(socket.lastQualified);
                auto h = ncp::decodeReplyHeader(*socket.lastHandedOut);
                check(h->completion != 0 || h->connection == 0 || h->connection == 0xFFFF);
            }
            return 0;
        }
    }

    socket.sequence = c.sequence;
    socket.connection = c.ncpConnection;
    socket.anyQualified = false;
    socket.lastQualified = false;
    const uint8_t request[2] = {1, 2};
    rq::NcpResult r = rq::ncpRequest(udp, c, 104, request);
    if (socket.unknownConnection) return 0;
    if (socket.anyQualified) {
        check(socket.lastQualified);
        auto h = ncp::decodeReplyHeader(*socket.lastHandedOut);
        check(r.completion == h->completion);
        check(std::equal(r.data.begin(), r.data.end(), socket.lastHandedOut->begin() + ncp::kReplyHeaderSize,
                         socket.lastHandedOut->end()));
        check(r.data.size() == socket.lastHandedOut->size() - ncp::kReplyHeaderSize);
    } else {
        check(r.completion == ncp::kNoAnswer && r.data.empty());
    }
    return 0;
}
