// The plain records the store reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/crypto/secure_bytes.h"
#include "server/wire/bytes.h"

namespace dsserver::store {

inline constexpr std::size_t kHashSize = 16;

struct ServerRecord {
    std::string name;
    std::string dn;    // the server's own entry, e.g. CN=FS1.O=Org
    std::string host;  // IPv4 dotted form
    std::uint16_t port = 0;
    std::uint32_t network = 0;
};

struct Self {
    ServerRecord server;
    crypto::SecureBytes keyDer;
    Bytes certificate;
};

enum class Referral { list, entry };  // kind 6 (a referral list) or kind 2 (entry ID on the holder)

struct Policy {
    unsigned minimumLength = 0;
    unsigned history = 0;  // earlier passwords that may not come back
};

struct Partition {
    std::string root;
    std::vector<std::string> servers;  // its replicas, in the tree file's order; one without a shared store
    Referral referral = Referral::list;
    Policy policy;  // for the users of the partition that have none of their own
};

struct Entry {
    std::uint32_t id = 0;
    std::string name;
    std::string kind;  // "user", "server", "container"
};

struct Lockout {
    unsigned attempts = 5;
    unsigned windowSeconds = 600;
    unsigned lockSeconds = 900;
};

// How long a login challenge may wait for its exchange.
inline constexpr unsigned kDefaultChallengeSeconds = 60;

struct Settings {
    unsigned challengeSeconds = kDefaultChallengeSeconds;
    Lockout lockout;
};

struct User {
    std::uint32_t entryId = 0;
    std::uint32_t hashId = 0;
    crypto::SecureBytes hash;  // 16 bytes
    Bytes encryptedKey;        // the private RsaKeyBlob encrypted under the hash
    Bytes publicKey;           // the public RsaKeyBlob
    bool ownPolicy = false;  // else the partition's
    Policy policy;           // in force: the user's own or the partition's
    unsigned failures = 0;
    std::int64_t firstFailure = 0;
    std::int64_t lockedUntil = 0;
    bool disabled = false;  // by an administrator: no login verb serves the account
};

struct AuditRecord {
    std::int64_t time = 0;
    std::uint32_t entryId = 0;
    std::string client;  // address:port, or "admin"
    int verb = 0;
    int outcome = 0;     // 0 or the refusal code
    std::string note;
};

}  // namespace dsserver::store
