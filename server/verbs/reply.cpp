/*
 * Puts the 32-bit completion code at a reply's head.
 */
#include "server/verbs/verb.h"

namespace dsserver::verbs {

Bytes refusal(int16 code) {
    Writer w;
    // Widened with its sign: -601 becomes FFFFFDA7, not 0000FDA7.
    w.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(code)));
    return w.take();
}

Writer successReply() {
    Writer w;
    w.u32(0);
    return w;
}

}  // namespace dsserver::verbs
