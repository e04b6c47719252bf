/*
 * Plays a server by replaying a queue of replies. The registration hands a request to answer(),
 * which records it, calls onRequest and returns the next scripted reply.
 */
#include "support/scripted_endpoint.h"

#include "platform/requester/ncp_packet.h"

namespace dstest {

using platform::requester::Datagram;
using platform::requester::IpxAddress;
namespace ncp = platform::ncp;

// registration_ is declared last, so the script and record its callback uses exist before it and
// outlive it.
ScriptedEndpoint::ScriptedEndpoint(const IpxAddress& address, uint16_t connectionNumber)
    : address_(address),
      connectionNumber_(connectionNumber),
      registration_(address, [this](std::span<const uint8_t> request) { return answer(request); }) {}

void ScriptedEndpoint::reply(uint8_t completion, std::vector<uint8_t> data) {
    script_.push_back(Scripted{std::make_pair(completion, std::move(data)), {}});
}

void ScriptedEndpoint::replyRaw(std::vector<Datagram> datagrams) { script_.push_back(Scripted{std::nullopt, std::move(datagrams)}); }

IpxAddress ScriptedEndpoint::testAddress(uint8_t n) {
    return platform::requester::ipxForUdp(0x0000D500 + n, 0x7F000001, static_cast<uint16_t>(0xD500 + n));
}

std::vector<Datagram> ScriptedEndpoint::answer(std::span<const uint8_t> request) {
    auto header = ncp::decodeRequestHeader(request);
    if (!header) return {};
    // Connection requests get their number at once, without being recorded or using up a reply.
    if (header->type == ncp::kCreateConnection) {
        return {ncp::encodeReply({ncp::kReply, header->sequence, connectionNumber_, header->task, 0, 0}, {})};
    }
    // The extra byte is the function code, read just below.
    if (header->type != ncp::kRequest || request.size() < ncp::kRequestHeaderSize + 1) return {};
    requests_.push_back(Request{request[ncp::kRequestHeaderSize],
                                std::vector<uint8_t>(request.begin() + ncp::kRequestHeaderSize + 1, request.end()),
                                header->sequence, header->connection});
    if (onRequest) onRequest(requests_.back());
    // onRequest has already run, so it can still script the answer to this very request. With
    // nothing scripted the request goes unanswered.
    if (script_.empty()) return {};
    Scripted next = std::move(script_.front());
    script_.pop_front();
    if (!next.reply) return next.raw;
    return {ncp::encodeReply({ncp::kReply, header->sequence, header->connection, header->task, next.reply->first, 0},
                             next.reply->second)};
}

}  // namespace dstest
