// Every allocation of every allocating call made to fail in turn: the documented code, a null out
// pointer, and nothing left allocated.
#include <gtest/gtest.h>

#include <functional>

#include "ds_auth.h"
#include "dscodes.h"
#include "platform/far_heap.h"
#include "kit/key_blobs.h"
#include "support/machine_fixture.h"
#include "kit/openssl_oracle.h"

namespace {

using namespace authtest;

class AllocationFailure : public dstest::MachineTest {};

// Runs the call with the nth allocation failing for n = 1, 2, ... until it succeeds; returns how many
// allocations the successful run took.
int sweep(const char* what, const std::function<int16(uint8**)>& call, int16 expected) {
    // A first success at n means the nth allocation was never asked for, so the call needs n - 1.
    // With two allocations, n = 1 and n = 2 fail, n = 3 succeeds and 2 is returned. The limit of
    // 20 ends the loop for a call that goes on failing.
    for (int n = 1; n < 20; ++n) {
        const auto before = platform::farHeapStats().liveBlocks;
        platform::farHeapFailAt(static_cast<uint64_t>(n));
        // A non-null start value, so the null check below shows that the failing call cleared the
        // pointer itself.
        uint8* out = reinterpret_cast<uint8*>(1);
        const int16 result = call(&out);
        // Disarmed before the result is looked at: after a success the nth failure is still
        // pending and could hit a later allocation.
        platform::farHeapFailAt(0);
        if (result == 0) {
            EXPECT_NE(out, nullptr) << what;
            APfree(out);
            EXPECT_EQ(platform::farHeapStats().liveBlocks, before) << what;
            return n - 1;
        }
        EXPECT_EQ(result, expected) << what << ", allocation " << n;
        EXPECT_EQ(out, nullptr) << what << ", allocation " << n;
        EXPECT_EQ(platform::farHeapStats().liveBlocks, before) << what << ", allocation " << n << " leaked";
    }
    ADD_FAILURE() << what << " never succeeded";
    // No real count is negative, so the caller's comparison fails as well.
    return -1;
}

TEST_F(AllocationFailure, EveryAllocatingCallGivesItsCodeAndLeaksNothing) {
    const Bytes key(16, 0x3C);
    const Bytes data(52, 0x77);
    uint8* blob = nullptr;
    // Made while no failure is armed, to give the decryption sweep a valid input.
    ASSERT_EQ(APEncryptWithSecretKey(16, key.data(), 52, data.data(), &blob), 0);
    const Bytes sealed(blob, blob + APDataSize(blob));
    APfree(blob);
    const OracleKey& rsa = oracleKey(512, 65537);
    const Bytes publicKey = rsaKeyBlob(keyBlob(publicItems(rsa.modulusLE, rsa.exponentLE, 512), "PURSAF"));

    EXPECT_EQ(sweep("APEncryptWithSecretKey", [&](uint8** out) { return APEncryptWithSecretKey(16, key.data(), 52, data.data(), out); },
                    DSE_AUTH_NO_MEMORY),
              2) << "the output and the toolkit's key blob";
    uint16 plainLength = 0;
    EXPECT_EQ(sweep("APDecryptWithSecretKey",
                    [&](uint8** out) { return APDecryptWithSecretKey(16, key.data(), sealed.data(), &plainLength, out); },
                    DSE_AUTH_NO_MEMORY),
              2);
    // Holds what the last run of the sweep wrote, the successful one: the 52 bytes that were
    // sealed.
    EXPECT_EQ(plainLength, 52);
    EXPECT_EQ(sweep("APEncryptWithPublicKey", [&](uint8** out) { return APEncryptWithPublicKey(publicKey.data(), 52, data.data(), out); },
                    DSE_AUTH_NO_MEMORY),
              4) << "the RSA item, the secret-key item, its key blob, the envelope";
}

// Each call gets its own armed failure, so the first allocation it makes is the one refused. The
// output buffer of the first call is the caller's, which leaves only its internal allocations to
// fail.
TEST_F(AllocationFailure, ToolboxAndToolkitReportTheirOwnStatuses) {
    const Bytes data(4, 1);
    Bytes out(ATBGETSKENCRYPTSIZE(4));
    uint16 length = 0;
    platform::farHeapFailAt(1);
    EXPECT_EQ(ATBENCRYPTWITHSK(data.data(), 4, data.data(), 4, out.data(), &length), ATB_NO_MEMORY);
    ATBKeyObject keyObject{};
    keyObject.keyClass = ATB_CLASS_SECRET;
    keyObject.algorithm = ATB_ALG_RC2;
    keyObject.bits = 64;
    platform::farHeapFailAt(1);
    EXPECT_EQ(ATB027(&keyObject, data.data(), 4), TK_NO_MEMORY);
    EXPECT_EQ(keyObject.blob, nullptr);
    // Disarmed at the end so that no later allocation inherits the failure.
    platform::farHeapFailAt(0);
}

}  // namespace
