// Verb 57, begin login: the user's password-hash ID and a fresh challenge for this connection.
#include "server/crypto/openssl.h"
#include "server/verbs/verb.h"

namespace dsserver::verbs {
namespace {
constexpr std::uint32_t kBeginLoginVersion = 0;
}

Bytes beginLogin(VerbContext& c) {
    Reader r(c.call.data);
    std::uint32_t version = 0, entryId = 0;
    // Bytes left over after the two fields refuse the request, just as missing ones do.
    if (!r.u32(version) || !r.u32(entryId) || !r.atEnd()) return refusal(DSS_UNPARSEABLE_REQUEST);
    if (version != kBeginLoginVersion) return refusal(DSS_UNSUPPORTED_REQUEST);
    if (!c.store.entryById(entryId)) return refusal(DSS_NO_SUCH_ENTRY);
    auto user = c.store.user(entryId);
    if (!user) return refusal(DSS_NOT_A_USER);
    if (user->disabled) return refusal(DSS_ACCOUNT_DISABLED);
    std::array<std::uint8_t, 4> challenge{};
    if (!crypto::nonceBytes(challenge)) return refusal(DSS_STORE_FAILURE);
    // Every refusal returns before this, so a failed begin login leaves the connection's earlier
    // challenge in place. The stored hash goes along so that a later change can tell a password
    // set in between from a wrong one.
    c.challenges.issue(c.call.connection, entryId, challenge, c.now, user->hash);
    Writer w = successReply();
    w.u32(user->hashId).bytes(challenge);
    return w.take();
}

}  // namespace dsserver::verbs
