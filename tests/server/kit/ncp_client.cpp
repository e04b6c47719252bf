/*
 * Speaks NCP over one UDP socket and pairs each reply with its request by sequence number. A
 * successful connect yields the connection number and sets the sequence to 1, which later requests
 * depend on. A directory message passes from request through ncp and ncpAt to exchange, one
 * fragment at a time, and the handle in each reply ties the next fragment to the same message. The
 * raw calls use the same socket but skip the matching and the retransmission.
 */
#include "kit/ncp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "protocol/ncp_header.h"
#include "support/fiber_clients.h"

namespace serverkit {
namespace {

// Counts the first sending too: at the default timeout of 2000 ms, a silent server costs about 8
// seconds.
constexpr int kTransmissions = 4;
constexpr std::size_t kPacketData = 522;
// Sent with a message's first fragment, and received when the server has no more reply to fetch.
constexpr std::uint32_t kNoHandle = 0xFFFFFFFF;

void le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

// The type goes high byte first, while the connection number is split around the task: 0x0102 puts
// 02 at offset 3 and 01 at offset 5.
Bytes ncpHeader(std::uint16_t type, std::uint8_t sequence, std::uint16_t connection, std::uint8_t task) {
    return {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), sequence,
            static_cast<std::uint8_t>(connection), task, static_cast<std::uint8_t>(connection >> 8)};
}

NcpClient::NcpClient(Endpoint server, std::chrono::milliseconds timeout) : server_(std::move(server)), timeout_(timeout) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_.port);
    ::inet_pton(AF_INET, server_.host.c_str(), &to.sin_addr);
    // Connecting a UDP socket sends nothing; it fixes the peer, so that send needs no address and
    // datagrams from other senders are not delivered.
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        throw std::runtime_error("cannot open the test client's socket");
}

NcpClient::~NcpClient() { ::close(socket_); }

bool NcpClient::sendOnly(std::span<const std::uint8_t> d) { return ::send(socket_, d.data(), d.size(), 0) == static_cast<ssize_t>(d.size()); }

std::optional<Bytes> NcpClient::receive(std::chrono::milliseconds wait) {
    if (!dstest::waitReadable(socket_, wait)) return std::nullopt;
    Bytes b(2048);
    ssize_t n = ::recv(socket_, b.data(), b.size(), MSG_DONTWAIT);
    // An error counts as no datagram, whereas an empty datagram comes back as an empty buffer.
    if (n < 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
}

std::optional<Bytes> NcpClient::raw(std::span<const std::uint8_t> d) {
    if (!sendOnly(d)) return std::nullopt;
    return receive(timeout_);
}

// Each transmission gets a full timeout of its own. A reply returned from here has at least 8
// bytes, which is why callers read the completion code at offset 6 without a length check.
std::optional<Bytes> NcpClient::exchange(std::span<const std::uint8_t> packet, std::uint8_t sequence) {
    for (int sent = 0; sent < kTransmissions; ++sent) {
        if (!sendOnly(packet)) return std::nullopt;
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto d = receive(left);
            if (!d) break;
            // A late reply to an earlier sequence number is dropped here, and waiting goes on for
            // what is left of the same deadline.
            if (d->size() >= 8 && (*d)[0] == 0x33 && (*d)[1] == 0x33 && (*d)[2] == sequence) return d;
        }
    }
    return std::nullopt;
}

bool NcpClient::connect() {
    auto packet = ncpHeader(ncpwire::kCreateConnection, 0, 0xFFFF);
    auto reply = exchange(packet, 0);
    if (!reply || (*reply)[6] != 0) return false;
    connection_ = static_cast<std::uint16_t>((*reply)[3] | (*reply)[5] << 8);
    sequence_ = 1;
    return true;
}

bool NcpClient::disconnect() {
    auto packet = ncpHeader(ncpwire::kDestroyConnection, sequence_, connection_);
    auto reply = exchange(packet, sequence_++);
    return reply && (*reply)[6] == 0;
}

std::optional<Bytes> NcpClient::ncpAt(std::uint8_t sequence, std::uint8_t function, std::span<const std::uint8_t> data) {
    Bytes packet = ncpHeader(ncpwire::kRequest, sequence, connection_);
    packet.push_back(function);
    packet.insert(packet.end(), data.begin(), data.end());
    return exchange(packet, sequence);
}

// The number is used up even when no answer comes; as a single byte it goes from 255 to 0.
std::optional<Bytes> NcpClient::ncp(std::uint8_t function, std::span<const std::uint8_t> data) {
    return ncpAt(sequence_++, function, data);
}

DirectoryReply NcpClient::request(std::uint32_t verb, std::span<const std::uint8_t> data, std::uint32_t replyBufferSize,
                                  std::uint32_t maxReplyData) {
    Bytes message;
    le32(message, maxReplyData);
    // The length covers the three words after it and the data: 100 data bytes give 112 here and a
    // message of 120 bytes.
    le32(message, static_cast<std::uint32_t>(12 + data.size()));
    le32(message, 0);
    le32(message, verb);
    le32(message, replyBufferSize);
    message.insert(message.end(), data.begin(), data.end());

    DirectoryReply result;
    std::uint32_t handle = kNoHandle;
    std::size_t at = 0;
    Bytes replyMessage;
    // Sends one fragment and collects the reply's piece. On false, the result keeps
    // kNoDirectoryReply as its code, since that is set only after the whole reply is in.
    auto send = [&](std::span<const std::uint8_t> piece) -> bool {
        Bytes body = {2};
        le32(body, handle);
        body.insert(body.end(), piece.begin(), piece.end());
        auto reply = ncp(104, body);
        if (!reply) {
            result.answered = false;
            return false;
        }
        result.ncpCompletion = (*reply)[6];
        if (result.ncpCompletion != 0 || reply->size() < 16) return false;
        std::uint32_t size = get32(reply->data() + 8);
        handle = get32(reply->data() + 12);
        if (size < 4 || 16 + size - 4 > reply->size()) return false;
        // The size field also counts the 4-byte handle: a size of 104 means 100 bytes of reply
        // from offset 16.
        replyMessage.insert(replyMessage.end(), reply->begin() + 16, reply->begin() + 16 + (size - 4));
        ++result.packets;
        return true;
    };
    do {
        // The subfunction byte and the handle take 5 of the 522 bytes: a 1020-byte message goes
        // out as 517 and then 503.
        std::size_t n = std::min(kPacketData - 5, message.size() - at);
        if (!send(std::span(message).subspan(at, n))) return result;
        at += n;
    } while (at < message.size());
    while (handle != kNoHandle)
        if (!send({})) return result;
    if (replyMessage.size() < 4) {
        result.answered = false;
        return result;
    }
    result.code = static_cast<std::int32_t>(get32(replyMessage.data()));
    result.data.assign(replyMessage.begin() + 4, replyMessage.end());
    return result;
}

}  // namespace serverkit
