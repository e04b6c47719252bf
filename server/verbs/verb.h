// What every verb handler gets: the checked request, the store, the server's own identity and key,
// the connection's challenges and the time; and what it gives back: the reply message (completion
// code, then the verb's reply data).
#pragma once

#include <cstdint>

#include "dscodes.h"
#include "server/crypto/rsa_key.h"
#include "server/store/cached_store.h"
#include "server/verbs/challenges.h"
#include "server/wire/bytes.h"
#include "server/wire/packet_handler.h"

namespace dsserver::verbs {

// NDS verbs this server serves.
inline constexpr std::uint32_t kVerbResolveName = 1;
inline constexpr std::uint32_t kVerbRead = 3;
inline constexpr std::uint32_t kVerbServerName = 53;
inline constexpr std::uint32_t kVerbChangePassword = 55;
inline constexpr std::uint32_t kVerbVerifyPassword = 56;
inline constexpr std::uint32_t kVerbBeginLogin = 57;
inline constexpr std::uint32_t kVerbFinishLogin = 58;

struct Identity {
    store::ServerRecord server;  // its name, its entry's name and its address
    Bytes certificate;
    crypto::PrivateOperation* key = nullptr;
};

struct VerbContext {
    const wire::DirectoryCall& call;
    store::CachedStore& store;
    const store::Settings& settings;
    Identity& identity;
    Challenges& challenges;
    Clock::time_point now;
    std::int64_t wallNow;  // seconds since the epoch, for lockouts and the audit
};

// A reply of only a completion code.
Bytes refusal(int16 code);
// A writer that already holds the completion code 0.
Writer successReply();

Bytes resolveName(VerbContext& c);
Bytes readAttribute(VerbContext& c);
Bytes serverName(VerbContext& c);
Bytes beginLogin(VerbContext& c);
Bytes finishLogin(VerbContext& c);
Bytes verifyPassword(VerbContext& c);
Bytes changePassword(VerbContext& c);

}  // namespace dsserver::verbs
