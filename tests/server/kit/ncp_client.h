// A workstation's NCP over UDP for the tests: a service connection to one server, directory
// messages cut into function 104 fragments and the reply fetched to its end, retransmission after a
// timeout; and raw datagrams, for tests that misbehave on purpose.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/toolkit.h"

namespace serverkit {

struct Endpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};

// The code of a request that got no directory reply: no answer, or an NCP-level refusal.
inline constexpr std::int32_t kNoDirectoryReply = INT32_MIN;

struct DirectoryReply {
    std::int32_t code = kNoDirectoryReply;
    Bytes data;              // the verb's reply data, after the completion code
    std::uint8_t ncpCompletion = 0;
    unsigned packets = 0;    // reply packets it took
    bool answered = true;    // false: no answer after every retransmission
};

class NcpClient {
public:
    explicit NcpClient(Endpoint server, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~NcpClient();
    NcpClient(const NcpClient&) = delete;
    NcpClient& operator=(const NcpClient&) = delete;

    const Endpoint& server() const { return server_; }
    bool connect();     // 1111h
    bool disconnect();  // 5555h
    std::uint16_t connection() const { return connection_; }
    std::uint8_t nextSequence() const { return sequence_; }

    // One directory message: the 20-byte message header and the verb data, in packets of at most 522
    // bytes of function 104 data; `maxReplyData` is the client's largest reply data per packet.
    DirectoryReply request(std::uint32_t verb, std::span<const std::uint8_t> data, std::uint32_t replyBufferSize = 4096,
                           std::uint32_t maxReplyData = 514);

    // One NCP request packet (2222h) with this function and data under the next sequence number;
    // the whole reply datagram, or nothing after the retransmissions.
    std::optional<Bytes> ncp(std::uint8_t function, std::span<const std::uint8_t> data);
    // The same with an explicit sequence number, which does not advance.
    std::optional<Bytes> ncpAt(std::uint8_t sequence, std::uint8_t function, std::span<const std::uint8_t> data);

    // A datagram as it is; the first reply datagram within the timeout, or nothing.
    std::optional<Bytes> raw(std::span<const std::uint8_t> datagram);
    bool sendOnly(std::span<const std::uint8_t> datagram);
    std::optional<Bytes> receive(std::chrono::milliseconds wait);

private:
    std::optional<Bytes> exchange(std::span<const std::uint8_t> packet, std::uint8_t sequence);

    Endpoint server_;
    std::chrono::milliseconds timeout_;
    int socket_ = -1;
    std::uint16_t connection_ = 0xFFFF;
    std::uint8_t sequence_ = 0;
};

Bytes ncpHeader(std::uint16_t type, std::uint8_t sequence, std::uint16_t connection, std::uint8_t task = 1);

}  // namespace serverkit
