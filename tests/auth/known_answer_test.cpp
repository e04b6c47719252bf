// One runner for every known-answer vector in data/*.vec, dispatching on the section name.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "auth/toolkit/chacha20.h"
#include "auth/toolkit/rc2.h"
#include "ds_auth.h"
#include "support/machine_fixture.h"
#include "kit/vector_file.h"

namespace {

using authtest::Vector;
using Bytes = std::vector<uint8_t>;

// The two directions are checked apart: decryption starts from the vector's Out, not from the
// block just encrypted, so an error that cancels itself in a round trip still shows.
void rc2(const Vector& v) {
    const Bytes key = v.bytes("Key"), in = v.bytes("In"), out = v.bytes("Out");
    toolkit::Rc2Schedule schedule;
    toolkit::rc2Expand(schedule, key, static_cast<unsigned>(v.number("Bits")));
    uint8_t block[8];
    toolkit::rc2EncryptBlock(schedule, in.data(), block);
    EXPECT_EQ(Bytes(block, block + 8), out);
    toolkit::rc2DecryptBlock(schedule, out.data(), block);
    EXPECT_EQ(Bytes(block, block + 8), in);
}

// Ring gives the width of the check in bytes, which is also the size of the buffer that the calls
// update in place.
void mac(const Vector& v) {
    const uint16 w = static_cast<uint16>(v.number("Ring"));
    const Bytes in = v.bytes("In"), out = v.bytes("Out");
    Bytes ring(w);
    ASSERT_EQ(ATB022(ring.data(), w), TK_OK);
    ASSERT_EQ(ATB023(ring.data(), w, in.data(), static_cast<uint32>(in.size())), TK_OK);
    EXPECT_EQ(ring, out);
    // Fed in two pieces at every cut, the ring ends the same.
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        // The ring carries state from one ATB023 call to the next, so it has to be set up again
        // for every cut. The cuts run from 0 to the full length, which also feeds an empty first
        // and an empty last piece.
        ATB022(ring.data(), w);
        ATB023(ring.data(), w, in.data(), static_cast<uint32>(cut));
        ATB023(ring.data(), w, in.data() + cut, static_cast<uint32>(in.size() - cut));
        ASSERT_EQ(ring, out) << "cut at " << cut;
    }
}

void foldKey(const Vector& v) {
    const Bytes key = v.bytes("Key"), out = v.bytes("Out");
    uint8_t folded[8];
    FoldKey(key.data(), static_cast<uint16>(key.size()), folded);
    EXPECT_EQ(Bytes(folded, folded + 8), out);
}

// Three entry points must give the same 16 bytes. APHashPassword takes the length before the data,
// the other two after it.
void passwordHash(const Vector& v) {
    const uint32 id = static_cast<uint32>(v.number("Id", 16));
    const Bytes in = v.bytes("In"), out = v.bytes("Out");
    uint8_t hash[16];
    ATB311ENCRYPTPASSWORD(id, in.data(), static_cast<int16>(in.size()), hash);
    EXPECT_EQ(Bytes(hash, hash + 16), out);
    APHashPassword(id, static_cast<int16>(in.size()), in.data(), hash);
    EXPECT_EQ(Bytes(hash, hash + 16), out);
    ATBCOMPUTEFPW(id, in.data(), static_cast<int16>(in.size()), hash);
    EXPECT_EQ(Bytes(hash, hash + 16), out);
}

void secretKeyBlob(const Vector& v) {
    const Bytes raw = v.bytes("Key"), out = v.bytes("Out");
    ATBKeyObject key{};
    key.keyClass = ATB_CLASS_SECRET;
    key.algorithm = ATB_ALG_RC2;
    key.bits = static_cast<uint16>(v.number("Bits"));
    ASSERT_EQ(ATB027(&key, raw.data(), static_cast<uint16>(raw.size())), TK_OK);
    EXPECT_EQ(Bytes(key.blob, key.blob + key.blobLength), out);
    // The value buffer holds 8 bytes, so a vector's Bits must not go above 64.
    uint8_t value[8];
    EXPECT_EQ(SET_KEY_SECRET(&key, value), TK_OK);
    // Bits are rounded up to whole bytes: 40 bits give 5 and 64 give 8. The same number of bytes
    // is then expected at offset 28 of the blob.
    const std::size_t k = (key.bits + 7) / 8;
    EXPECT_EQ(Bytes(value, value + k), Bytes(out.begin() + 28, out.begin() + 28 + static_cast<long>(k)));
    // The blob was attached to the key object by ATB027; releasing the key must also clear the
    // pointer.
    ATBRELEASEKEY(&key);
    EXPECT_EQ(key.blob, nullptr);
}

void secretKeyEncrypt(const Vector& v) {
    const Bytes key = v.bytes("Key"), in = v.bytes("In"), out = v.bytes("Out");
    // The buffer is sized from the toolkit's own size call and then cut to the length reported,
    // since the two need not be equal.
    Bytes blob(ATBGETSKENCRYPTSIZE(static_cast<int16>(in.size())));
    uint16 length = 0;
    ASSERT_EQ(ATBENCRYPTWITHSK(in.data(), static_cast<int16>(in.size()), key.data(), static_cast<int16>(key.size()),
                               blob.data(), &length),
              ATB_OK);
    blob.resize(length);
    EXPECT_EQ(blob, out);
    EXPECT_EQ(ATBGETOPAQUESIZE(blob.data()), length);
    Bytes plain(ATBGETSKDECRYPTSIZE(out.data()));
    uint16 plainLength = 0;
    // Decryption works on the vector's blob, so it is tested even if the encryption above gave
    // something else.
    ASSERT_EQ(ATBDECRYPTWITHSK(out.data(), key.data(), static_cast<int16>(key.size()), plain.data(), &plainLength), ATB_OK);
    plain.resize(plainLength);
    EXPECT_EQ(plain, in);
}

void chacha20Block(const Vector& v) {
    const Bytes key = v.bytes("Key"), in = v.bytes("In"), out = v.bytes("Out");
    uint8_t block[64];
    // In is the counter, low byte first, followed by the nonce: 01 00 00 00 gives counter 1. The
    // top byte is widened to unsigned before its shift, as a value of 0x80 or more would not fit a
    // signed int.
    const uint32_t counter = in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
    toolkit::chacha20Block(key.data(), counter, in.data() + 4, block);
    EXPECT_EQ(Bytes(block, block + 64), out);
}

// The keys must equal the section names in the data files. A new kind of vector needs an entry
// here, and an entry needs at least one vector, or the test below fails.
const std::map<std::string, std::function<void(const Vector&)>> kRunners = {
    {"RC2", rc2},
    {"MAC", mac},
    {"FoldKey", foldKey},
    {"PasswordHash", passwordHash},
    {"SecretKeyBlob", secretKeyBlob},
    {"SecretKeyEncrypt", secretKeyEncrypt},
    {"ChaCha20Block", chacha20Block},
};

class KnownAnswers : public dstest::MachineTest {};

TEST_F(KnownAnswers, EveryVectorOfEveryFile) {
    const auto vectors = authtest::loadVectors(AUTH_VECTOR_DIR);
    // A floor on the count, so that a wrong directory or lost data files can't pass as an empty
    // run.
    ASSERT_GT(vectors.size(), 40u);
    std::map<std::string, int> seen;
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.where());
        auto runner = kRunners.find(v.section);
        ASSERT_NE(runner, kRunners.end()) << "no runner for this section";
        // A fatal assertion inside a runner leaves only that runner; the loop goes on with the
        // next vector, and the trace above names the one that failed.
        runner->second(v);
        ++seen[v.section];
    }
    EXPECT_EQ(seen.size(), kRunners.size()) << "a kind of vector has no data";
}

}  // namespace
