// Verb 53: the server's own distinguished name, then, as real servers send, its addresses.
#include "server/store/names.h"
#include "server/verbs/addresses.h"
#include "server/verbs/verb.h"

namespace dsserver::verbs {

Bytes serverName(VerbContext& c) {
    if (!c.call.data.empty()) return refusal(DSS_UNPARSEABLE_REQUEST);
    auto self = ipxAddress(c.identity.server);
    Writer w = successReply();
    w.string(store::toUtf16(c.identity.server.dn)).align4();
    w.u32(self ? 1 : 0);
    if (self) writeAddress(w, *self);
    return w.take();
}

}  // namespace dsserver::verbs
