// The workstation's directory verbs for the tests, built from their byte layouts: Resolve Name with
// its referrals, the server's name and "Public Key", begin and finish login, verify and change. Each
// step is callable on its own, so that tests can replay, reorder and corrupt them.
#pragma once

#include <map>
#include <vector>
#include <memory>
#include <string>

#include "kit/ncp_client.h"
#include "kit/toolkit.h"

namespace serverkit {

inline constexpr std::uint32_t kFlagsUser = 0x64;
inline constexpr std::uint32_t kFlagsServer = 0x62;

Bytes unicode(const std::string& ascii);  // UTF-16LE with its terminator
Bytes le32(std::uint32_t v);

struct Resolved {
    std::int32_t code = 0;
    std::uint32_t kind = 0;
    std::uint32_t entryId = 0;
    std::optional<Endpoint> referral;  // kind 2 or 6: the server to go to
    std::vector<Endpoint> referrals;   // kind 6: every referral's IPX address, in the reply's order
    bool entryValid = true;            // kind 6 with entry ID FFFFFFFFh: ask the referral
    Bytes data;
};

struct Login {
    std::int32_t code = 0;
    std::uint32_t hashId = 0;
    Bytes challenge;
};

struct ServerKey {
    std::int32_t code = 0;
    std::string name;
    Bytes certificate;
    std::optional<PublicKey> key;
};

struct Finished {
    std::int32_t code = 0;
    Bytes privateKey;  // the decrypted private key blob
    bool checksOut = false;
};

// Endpoint of an IPX address whose node holds the IPv4 address and the port.
Endpoint endpointOf(std::span<const std::uint8_t> ipx12);

class DirectoryClient {
public:
    explicit DirectoryClient(Endpoint first);

    NcpClient& on(const Endpoint& server);  // the connection to a server, made when first needed
    NcpClient& home() { return on(first_); }

    Bytes resolveRequest(const std::string& name, std::uint32_t flags);
    Resolved resolveOn(NcpClient& c, const std::string& name, std::uint32_t flags);
    // Resolution as the workstation follows it: the connection to the holder and the entry ID there.
    std::pair<NcpClient*, Resolved> resolve(const std::string& name, std::uint32_t flags = kFlagsUser);

    Login beginLogin(NcpClient& c, std::uint32_t entryId);
    ServerKey serverKey(NcpClient& c);  // verbs 53, 1 and 3
    Bytes readRequest(std::uint32_t entryId, const std::string& attribute = "Public Key");

    Bytes verifyRequest(std::uint32_t entryId, const PublicKey& key, std::span<const std::uint8_t> hash,
                        std::span<const std::uint8_t> challenge);
    // Finish login's request, with the nonce and pad it used (for reading the reply).
    Bytes finishRequest(std::uint32_t entryId, const PublicKey& key, std::span<const std::uint8_t> hash,
                        std::span<const std::uint8_t> challenge, Bytes& nonce, Bytes& pad, Bytes& encryptedChallenge);
    Finished readFinish(const DirectoryReply& reply, std::span<const std::uint8_t> hash, const Bytes& nonce,
                        const Bytes& pad, const Bytes& encryptedChallenge);
    Bytes changeRequest(std::uint32_t entryId, const PublicKey& key, std::span<const std::uint8_t> challenge,
                        std::span<const std::uint8_t> oldHash, std::uint32_t newLength, std::span<const std::uint8_t> newHash,
                        std::span<const std::uint8_t> reencryptedKey);

    // Whole exchanges as the workstation runs them; the server's completion code of the last verb, or
    // the first refusal on the way.
    std::int32_t verifyPassword(const std::string& name, const std::string& password);
    std::int32_t changePassword(const std::string& name, const std::string& oldPassword, const std::string& newPassword);

private:
    // Resolve, begin login and the server's key: what both whole exchanges start with.
    struct Prepared {
        NcpClient* c = nullptr;
        std::uint32_t entryId = 0;
        Login login;
        PublicKey key;
    };
    std::int32_t prepare(const std::string& name, Prepared& p);

    Endpoint first_;
    std::map<std::pair<std::string, std::uint16_t>, std::unique_ptr<NcpClient>> connections_;
};

// One user's exchange on the connection to the server that holds the entry, step by step: the
// entry resolved, the server's key read and a login challenge begun.
struct UserSession {
    DirectoryClient client;
    NcpClient* c = nullptr;
    std::uint32_t entry = 0;
    PublicKey key;
    Login login;

    UserSession(const Endpoint& server, const std::string& name);
    void begin();  // a new challenge
    // Finish login under this hash: the decrypted private key, empty when refused.
    Bytes privateKey(std::span<const std::uint8_t> hash);
};

}  // namespace serverkit
