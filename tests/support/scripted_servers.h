// Directory servers for tests: each speaks the fragmented function 104 protocol on the in-process
// network, reassembles the request messages it gets, and answers each with the reply the test scripted,
// cut into packets as asked, or with packets the test wrote byte by byte to misbehave on purpose.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/requester/ipx_address.h"
#include "platform/requester/transport.h"

namespace dstest {

using Bytes = std::vector<uint8_t>;

// A directory message under construction, little-endian, aligned relative to its own start.
class MessageWriter {
public:
    MessageWriter& u32(uint32_t v);
    MessageWriter& bytes(const Bytes& b);
    MessageWriter& data(const Bytes& b);  // length, then the bytes
    MessageWriter& align4();
    MessageWriter& string(std::u16string_view s);  // byte length with terminator, UTF-16LE, terminator
    const Bytes& done() const { return out_; }

private:
    Bytes out_;
};

// Reply data of Resolve Name, with what real servers add after the fields the client reads.
Bytes resolveNotFound(uint32_t error);
Bytes resolveLocal(uint32_t entryId, const platform::requester::IpxAddress& self);
Bytes resolveRemote(uint32_t entryId, const platform::requester::IpxAddress& holder);
struct Address {
    uint32_t type;
    Bytes bytes;
};
Address ipx(const platform::requester::IpxAddress& a);
Bytes resolveReferrals(uint32_t entryId, const std::vector<std::vector<Address>>& referrals);

// One request message as the server reassembled it.
struct DirectoryRequest {
    uint32_t maxReplyData = 0, size = 0, flags = 0, verb = 0, replySize = 0;
    Bytes data;           // the verb's request data
    int packets = 0;      // request packets it came in
    std::vector<std::size_t> packetSizes;  // NCP data bytes of each request packet
};

// The fields of a Resolve Name request.
struct ResolveRequest {
    uint32_t version = 0, flags = 0, third = 0;
    std::u16string name;
    bool wellFormed = false;
};
ResolveRequest parseResolve(const Bytes& data);

class ScriptedDirectoryServer {
public:
    explicit ScriptedDirectoryServer(const platform::requester::IpxAddress& address, uint16_t connectionNumber = 7);

    // The next message is answered with this completion code and reply data, cut into packets of at
    // most perPacket data bytes.
    void answer(int32_t completion, const Bytes& replyData, std::size_t perPacket = 514);
    // The next message is answered with these reply packets (NCP data: fragment size, handle, data)
    // exactly, one per request packet from the last of the message on.
    void answerPackets(std::vector<Bytes> packets);
    // The next message gets this NCP completion code instead of a directory reply.
    void answerNcpError(uint8_t completion);

    // A server that works out its answers: messages that find nothing scripted go to the responder,
    // whose answer is cut into packets as answer() cuts them (nothing: the message is refused at NCP level).
    struct Answer {
        int32_t completion = 0;
        Bytes data;
        std::size_t perPacket = 514;
    };
    using Responder = std::function<std::optional<Answer>(const DirectoryRequest&)>;
    void respondWith(Responder responder) { responder_ = std::move(responder); }

    const std::vector<DirectoryRequest>& messages() const { return messages_; }
    const platform::requester::IpxAddress& address() const { return address_; }
    std::size_t continuationRequests() const { return continuations_; }

    // A fragment packet as the server sends it.
    static Bytes packet(uint32_t fragmentSize, uint32_t handle, const Bytes& data);

    static constexpr uint32_t kHandle = 0x0A0B0C0D;

private:
    struct Scripted {
        std::vector<Bytes> packets;
        std::optional<uint8_t> ncpError;
    };
    static Scripted cut(int32_t completion, const Bytes& replyData, std::size_t perPacket);
    std::vector<platform::requester::Datagram> receive(std::span<const uint8_t> request);
    platform::requester::Datagram reply(std::span<const uint8_t> request, uint8_t completion, const Bytes& data);

    platform::requester::IpxAddress address_;
    uint16_t connectionNumber_;
    std::deque<Scripted> script_;
    Responder responder_;
    std::vector<DirectoryRequest> messages_;
    Bytes assembling_;
    std::vector<std::size_t> assemblingSizes_;
    bool receiving_ = false;
    std::deque<Bytes> sending_;
    std::size_t continuations_ = 0;
    platform::requester::EndpointRegistration registration_;
};

}  // namespace dstest
