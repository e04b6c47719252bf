// Arbitrary replies to the verbs of the password exchange: begin login (57), the server's name (53) with
// the resolution and read (3) that follow it, the read alone, and finish login (58). Input: a mode byte,
// then one record per request message, each a 16-bit little-endian length and that many bytes: the
// reply message (completion code, then the verb's data), cut into packets by a server on the in-process
// network. Out of records, a request is refused at NCP level.
//
// Finish login with mode bit 0x10 goes deeper: the server's key here has exponent 1, so the harness can
// open the proof and build its record into a reply the client can decrypt. The record is then the
// completion code, the two reply values, a shape byte and the rest: shape 1 puts the proof's nonce over
// the first 4 bytes of the rest, shape 2 takes the bytes after them as the plain private key and
// encrypts it under the hash, masked with the proof's pad, shape 4 wraps it all under the encrypted
// challenge (else the rest is the reply blob as it is).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/requester/far_memory.h"
#include "client/requester_detection.h"
#include "dsclient.h"
#include "fuzz/support/footprint.h"
#include "fuzz/support/requester_checkpoint.h"
#include "platform/far_heap.h"
#include "platform/machine.h"
#include "platform/requester/requester.h"
#include "platform/selectors.h"
#include "support/scripted_servers.h"

namespace {

using dstest::Bytes;
using dstest::MessageWriter;
using Answer = dstest::ScriptedDirectoryServer::Answer;

constexpr uint32 kEntry = 5;
constexpr uint32 kChallenge = 0x01020304;
constexpr uint8 kHash[16] = {7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2};
constexpr std::size_t kModulusBytes = 64;

platform::requester::IpxAddress server() { return platform::requester::ipxForUdp(0xD600, 0x7F000001, 0xD601); }

Bytes le16(std::size_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

void item(Bytes& blob, const char* tag, const Bytes& value) {
    blob.insert(blob.end(), tag, tag + 2);
    const Bytes length = le16(value.size());
    blob.insert(blob.end(), length.begin(), length.end());
    blob.insert(blob.end(), value.begin(), value.end());
}

// An RsaKeyBlob of a 512-bit modulus and exponent 1: sealing with it changes nothing.
Bytes transparentKey() {
    Bytes modulus(kModulusBytes, 0xA5);
    modulus.back() = 0xC3;
    modulus.front() = 0x01;
    Bytes blob;
    item(blob, "BV", {'1', '.', '7', 'b'});
    item(blob, "BC", {ATB_CLASS_RSA_PUBLIC});
    item(blob, "BA", {ATB_ALG_RSA});
    item(blob, "BL", le16(8 * kModulusBytes));
    item(blob, "NN", modulus);
    item(blob, "EN", {1});
    uint8 check[8];
    ATB022(check, 8);
    ATB023(check, 8, blob.data(), static_cast<uint32>(blob.size()));
    item(blob, "MA", Bytes(check, check + 8));
    const Bytes length = le16(blob.size());
    blob.insert(blob.end(), length.begin(), length.end());
    blob.insert(blob.end(), {'P', 'U', 'R', 'S', 'A', 'F'});
    Bytes key = {1, 0, 0, 0, 3, 0, 1, 0};
    const Bytes keyLength = le16(blob.size());
    key.insert(key.end(), keyLength.begin(), keyLength.end());
    key.insert(key.end(), blob.begin(), blob.end());
    return key;
}

std::size_t u16at(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t u32at(const Bytes& b, std::size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A blob the client's secret-key encryption made, or nothing.
std::optional<Bytes> sealed(const uint8* key, int16 keyLength, const Bytes& data) {
    uint8* blob = nullptr;
    if (data.empty() || APEncryptWithSecretKey(keyLength, key, static_cast<int16>(data.size()), data.data(), &blob) != 0)
        return std::nullopt;
    Bytes out(blob, blob + APDataSize(blob));
    APfree(blob);
    return out;
}

std::optional<Bytes> opened(const uint8* key, int16 keyLength, const uint8* blob) {
    uint8* plain = nullptr;
    uint16 length = 0;
    if (APDecryptWithSecretKey(keyLength, key, blob, &length, &plain) != 0) return std::nullopt;
    Bytes out(plain, plain + length);
    APfree(plain);
    return out;
}

struct Proof {
    Bytes nonce, pad, encryptedChallenge;
};

// The finish-login request's proof, read through the transparent key: the envelope's first item is the
// RSA block in clear, holding the secret that opens the second.
std::optional<Proof> openProof(const Bytes& request) {
    if (request.size() < 16 || request.size() != 16 + u32at(request, 12)) return std::nullopt;
    const Bytes envelope(request.begin() + 16, request.end());
    if (envelope.size() < 16) return std::nullopt;
    const std::size_t first = u16at(envelope, 12), second = 12 + 4 + ((first + 3) & ~std::size_t{3});
    if (first < 12 + 1 + 28 || second + 4 > envelope.size()) return std::nullopt;
    const uint8* secret = envelope.data() + 16 + 12 + 1;
    if (second + 4 + u16at(envelope, second) > envelope.size()) return std::nullopt;
    auto proof = opened(secret, 28, envelope.data() + second + 4);
    if (!proof || proof->size() < 1036 + 28) return std::nullopt;
    return Proof{Bytes(proof->begin(), proof->begin() + 4), Bytes(proof->begin() + 8, proof->begin() + 1032),
                 Bytes(proof->begin() + 1036, proof->end())};
}

struct Records {
    std::span<const uint8_t> rest;
    bool deep = false;

    std::optional<Bytes> next() {
        if (rest.size() < 2) return std::nullopt;
        const std::size_t n = std::min<std::size_t>(rest[0] | rest[1] << 8, rest.size() - 2);
        Bytes record(rest.begin() + 2, rest.begin() + 2 + static_cast<long>(n));
        rest = rest.subspan(2 + n);
        return record;
    }

    std::optional<Answer> answer(const dstest::DirectoryRequest& request) {
        auto record = next();
        if (!record) return std::nullopt;
        if (deep && request.verb == NDS_VERB_FINISH_LOGIN) return finishLogin(request, *record);
        Answer a;
        if (record->size() >= 4) {
            a.completion = static_cast<int32_t>(u32at(*record, 0));
            a.data.assign(record->begin() + 4, record->end());
        } else {
            a.data = *record;
        }
        return a;
    }

    std::optional<Answer> finishLogin(const dstest::DirectoryRequest& request, const Bytes& record) {
        auto proof = openProof(request.data);
        if (!proof || record.size() < 13) return std::nullopt;
        const uint8 shape = record[12];
        Bytes content(record.begin() + 13, record.end());
        if ((shape & 1) && content.size() >= 4)
            for (int i = 0; i < 4; ++i) content[i] ^= proof->nonce[i];
        if ((shape & 2) && content.size() >= 4) {
            auto key = sealed(kHash, sizeof kHash, Bytes(content.begin() + 4, content.end()));
            if (!key) return std::nullopt;
            for (std::size_t i = 0; i < key->size() && i < proof->pad.size(); ++i) (*key)[i] ^= proof->pad[i];
            content = MessageWriter().bytes(Bytes(content.begin(), content.begin() + 4)).data(*key).done();
        }
        Bytes blob = content;
        if (shape & 4) {
            auto wrapped = sealed(proof->encryptedChallenge.data(), static_cast<int16>(proof->encryptedChallenge.size()), content);
            if (!wrapped) return std::nullopt;
            blob = *wrapped;
        }
        return Answer{static_cast<int32_t>(u32at(record, 0)),
                      MessageWriter().u32(u32at(record, 4)).u32(u32at(record, 8)).data(blob).done()};
    }
};

std::string profile() {
    return "Workstation\n  RESIDENT = VLM\nConnection 1\n  SERVER = DS1\n  ADDRESS = " +
           platform::requester::formatIpxAddress(server()) + "\n";
}

// The in-process network and nothing else: a referral in a fuzzed reply may name any address, and an
// input must neither reach the host's network nor wait out the retransmissions to a silent one.
class ScriptedServerOnly final : public platform::requester::Transport {
public:
    bool send(const platform::requester::IpxAddress& to, std::span<const uint8_t> datagram) override {
        return to == server() && platform::requester::networkTransport().send(to, datagram);
    }
    std::optional<platform::requester::Datagram> receive(const platform::requester::IpxAddress& from,
                                                         platform::requester::Deadline deadline) override {
        if (from != server()) return std::nullopt;
        return platform::requester::networkTransport().receive(from, deadline);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const dsfuzz::RequesterCheckpoint& start = dsfuzz::initialisedWorkstation(profile());
    static const Bytes publicKey = transparentKey();
    static ScriptedServerOnly network;
    const dsfuzz::Footprint before = dsfuzz::Footprint::now();
    platform::requester::runningRequester()->transport = &network;
    {
        Records records{std::span<const uint8_t>(data + 1, size - 1), (data[0] & 0x10) != 0};
        dstest::ScriptedDirectoryServer wire(server());
        wire.respondWith([&records](const dstest::DirectoryRequest& r) { return records.answer(r); });
        const uint16 conn = 9;
        uint8* out = nullptr;
        int16 rc = 0;
        switch (data[0] & 3) {
            case 0: {
                uint32 hashId = 0, challenge = 0;
                rc = BEGINLOGIN(conn, kEntry, &hashId, &challenge);
                break;
            }
            case 1:
                rc = GETPUBLICKEYFROMCONNECTION(0, conn, &out);
                APfree(out);
                break;
            case 2:
                rc = READPUBLICKEY(conn, kEntry, &out);
                APfree(out);
                break;
            case 3: {
                uint32 first = 0, second = 0;
                const bool values = (data[0] & 0x20) != 0;
                rc = GETPRIVATEKEY(conn, publicKey.data(), kChallenge, kEntry, kHash, values ? &first : nullptr,
                                   values ? &second : nullptr, &out);
                if (out != nullptr) APfreeSecret(out, APDataSize(out));
                break;
            }
        }
        if (std::getenv("FUZZ_TRACE")) std::fprintf(stderr, "mode %02x: %d\n", data[0], rc);
    }
    start.restore();
    dsfuzz::requireNothingKept(before);
    return 0;
}
