/*
 * Answers datagrams sent to an IPX address from a directory service in the same process, over a
 * store file. The registered callback passes each datagram to the packet handler, which holds this
 * object as its message service, so directory calls come back through run, are copied and go on to
 * the service. openSealed later decrypts the envelope in such a copy with the service's own key.
 */
#include "kit/inprocess_server.h"

#include "server/crypto/envelope.h"
#include "server/crypto/openssl.h"
#include "server/wire/bytes.h"

namespace resilience {
namespace {

// Where the envelope's length stands in the request data of the sealed verbs.
std::optional<std::size_t> envelopeLengthAt(std::uint32_t verb) {
    switch (verb) {
        case 55: return 8;   // version, entry ID
        case 56: return 8;   // version, entry ID
        case 58: return 12;  // version, "no values", entry ID
        default: return std::nullopt;
    }
}

}  // namespace

std::unique_ptr<InProcessServer> InProcessServer::open(const std::string& storePath,
                                                       const platform::requester::IpxAddress& at, std::string& error) {
    if (!dsserver::crypto::initialise(&error)) return nullptr;
    auto store = dsserver::store::Store::open(storePath, error);
    if (!store) return nullptr;
    std::unique_ptr<InProcessServer> s(new InProcessServer());
    s->service_ = dsserver::verbs::DirectoryService::open(std::move(store), error);
    if (!s->service_) return nullptr;
    s->handler_ = std::make_unique<dsserver::wire::PacketHandler>(0, 1, *s);
    // A raw pointer stays good when the unique_ptr is returned, as the object itself does not
    // move. The registration is declared after the handler and the service, so it is destroyed
    // before them.
    InProcessServer* self = s.get();
    s->registration_ = platform::requester::EndpointRegistration(at, [self](std::span<const std::uint8_t> request) {
        std::vector<platform::requester::Datagram> replies;
        std::vector<std::uint8_t> out(dsserver::wire::kMaxReplyDatagram);
        const dsserver::wire::Peer peer{0x7F000001, 4000};
        std::size_t n = self->handler_->handle(peer, request, out, dsserver::wire::Clock::now());
        // A length of zero means no answer, and the list stays empty.
        if (n != 0) replies.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        return replies;
    });
    return s;
}

InProcessServer::~InProcessServer() = default;

dsserver::Bytes InProcessServer::run(const dsserver::wire::DirectoryCall& call, dsserver::wire::Clock::time_point now) {
    // Copied before the service runs, so a request it refuses is kept too.
    ran_.push_back({call.verb, std::vector<std::uint8_t>(call.data.begin(), call.data.end())});
    return service_->run(call, now);
}

std::optional<std::vector<std::uint8_t>> InProcessServer::openSealed(const RanRequest& request) const {
    auto at = envelopeLengthAt(request.verb);
    if (!at || request.data.size() < *at + 4) return std::nullopt;
    std::uint32_t length = dsserver::get32(request.data.data() + *at);
    // The check above keeps this subtraction from wrapping. For verb 55 with 40 bytes of data, the
    // length is at 8, the envelope starts at 12 and may take up to 28 bytes.
    if (request.data.size() - *at - 4 < length) return std::nullopt;
    auto envelope = std::span(request.data).subspan(*at + 4, length);
    auto plain = dsserver::crypto::openEnvelope(envelope, *service_->identity().key);
    if (!plain) return std::nullopt;
    return std::vector<std::uint8_t>(plain->begin(), plain->end());
}

}  // namespace resilience
