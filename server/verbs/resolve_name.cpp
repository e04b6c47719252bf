// Verb 1, Resolve Name: where the entry of a name lives. Kind 1, the entry is here, on this server or
// on any replica of its partition (followed by this server's own addresses, as real servers send);
// kind 2, on the server that holds its partition, with its entry ID there; kind 6, a referral list
// of every replica of that partition; kind 0, no such entry.
#include "server/store/names.h"
#include "server/verbs/addresses.h"
#include "server/verbs/verb.h"

namespace dsserver::verbs {
namespace {

constexpr std::uint32_t kResolveVersion = 0;
constexpr std::uint32_t kFlagFollowUp = 0x01;  // sent to a referral server: answer for local entries only
constexpr std::size_t kMaxNameBytes = 2 * (256 + 1);
constexpr std::uint32_t kMaxTransportTypes = 16;

constexpr std::uint32_t kKindNotFound = 0;
constexpr std::uint32_t kKindLocal = 1;
constexpr std::uint32_t kKindRemote = 2;
constexpr std::uint32_t kKindReferrals = 6;
constexpr std::uint32_t kNoEntryId = 0xFFFFFFFF;

struct ResolveRequest {
    std::uint32_t flags = 0;
    std::string name;
};

bool transportTypes(Reader& r) {
    std::uint32_t count = 0, type = 0;
    if (!r.u32(count) || count > kMaxTransportTypes) return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!r.u32(type)) return false;
    return true;
}

int16 parse(std::span<const std::uint8_t> data, ResolveRequest& out) {
    Reader r(data);
    std::uint32_t version = 0, unused = 0;
    std::u16string name;
    if (!r.u32(version) || !r.u32(out.flags) || !r.u32(unused) || !r.string(name, kMaxNameBytes) || !r.align4() ||
        !transportTypes(r) || !transportTypes(r) || !r.atEnd())
        return DSS_UNPARSEABLE_REQUEST;
    if (version != kResolveVersion) return DSS_UNSUPPORTED_REQUEST;
    out.name = store::toUtf8(name);
    return NW_SUCCESS;
}

Bytes notFound() {
    Writer w = successReply();
    w.u32(kKindNotFound).u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(DSS_NO_SUCH_ENTRY)));
    return w.take();
}

Bytes local(VerbContext& c, std::uint32_t entryId) {
    auto self = ipxAddress(c.identity.server);
    Writer w = successReply();
    // Then this server's addresses: their count, and each one's type, length and bytes.
    w.u32(kKindLocal).u32(entryId).u32(self ? 1 : 0);
    if (self) writeAddress(w, *self);
    return w.take();
}

bool holds(const store::Partition& p, const std::string& server) {
    for (const auto& replica : p.servers)
        if (store::nameKey(replica) == store::nameKey(server)) return true;
    return false;
}

Bytes remote(VerbContext& c, const store::Partition& p, const ResolveRequest& request) {
    std::vector<IpxAddress> addresses;
    for (const auto& replica : p.servers) {
        auto holder = c.store.server(replica);
        auto address = holder ? ipxAddress(*holder) : std::nullopt;
        if (address) addresses.push_back(*address);
    }
    if (addresses.empty()) return refusal(DSS_STORE_FAILURE);
    auto entryId = c.store.externalReference(request.name);
    Writer w = successReply();
    if (p.referral == store::Referral::entry) {
        if (!entryId) return notFound();
        w.u32(kKindRemote).u32(*entryId).u32(0).u32(0).u32(kAddressTypeIpx).u32(kIpxAddressSize).bytes(addresses.front());
        return w.take();
    }
    // The replicas share one store, so the entry ID is good on whichever of them the client reaches.
    w.u32(kKindReferrals).u32(0).u32(entryId.value_or(kNoEntryId)).u32(static_cast<std::uint32_t>(addresses.size()));
    for (const auto& address : addresses) {
        w.u32(1);
        writeAddress(w, address);
    }
    return w.take();
}

}  // namespace

Bytes resolveName(VerbContext& c) {
    ResolveRequest request;
    if (int16 e = parse(c.call.data, request)) return refusal(e);
    auto partition = store::partitionOf(c.store.partitions(), request.name);
    if (!partition) return notFound();
    if (!holds(*partition, c.identity.server.name)) {
        if (request.flags & kFlagFollowUp) return refusal(DSS_TRY_NEXT_REFERRAL);
        return remote(c, *partition, request);
    }
    auto entry = c.store.entryByName(request.name);
    return entry ? local(c, entry->id) : notFound();
}

}  // namespace dsserver::verbs
