// What the sealing of a secret leaves on the stack once it returns: the stack it is about to use is
// painted first, and afterwards looked through for the 2-byte check value of the RSA block, which is
// computed from the secret and so tells about it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ds_auth.h"
#include "kit/key_blobs.h"
#include "support/machine_fixture.h"

namespace {

using namespace authtest;

constexpr std::size_t kPainted = 32 * 1024;
constexpr uint8 kPaint = 0x5A;
constexpr std::size_t kPayload512 = (512 - 1) / 8 - 8;  // the data bytes one block of a 512-bit key holds

std::uintptr_t painted = 0;  // the painted area's lowest address

__attribute__((noinline, no_sanitize_address)) void paintBelow() {
    volatile uint8 area[kPainted];
    for (std::size_t i = 0; i < kPainted; ++i) area[i] = kPaint;
    painted = reinterpret_cast<std::uintptr_t>(area);
}

// Paints the stack below its own deep frame, then seals there, so that the caller's later calls, which
// sit higher, cannot cover what the seal left.
__attribute__((noinline)) int16 sealDeep(const Bytes& data, const Bytes& key, Bytes& out) {
    volatile uint8 frame[4096];
    frame[0] = 0;
    paintBelow();
    uint16 length = 0;
    const int16 status =
        ATBENCRYPTWITHPBK(data.data(), static_cast<int16>(data.size()), key.data(), out.data(), &length);
    return static_cast<int16>(status + frame[0]);
}

__attribute__((noinline, no_sanitize_address)) bool leftOnTheStack(const uint8 pattern[2]) {
    const volatile uint8* area = reinterpret_cast<const volatile uint8*>(painted);
    for (std::size_t i = 0; i + 1 < kPainted; ++i)
        if (area[i] == pattern[0] && area[i + 1] == pattern[1]) return true;
    return false;
}

// The check value of the one block that 28 bytes make under a 512-bit key: marker, data, padding and
// the data's own 5-byte check.
Bytes blockCheck(const Bytes& data) {
    const std::size_t u = kPayload512 - (data.size() + 5);
    Bytes stream = data;
    stream.insert(stream.end(), u, static_cast<uint8>(u));
    return mac(cat({Bytes{0x0B}, stream, mac(stream, 5)}), 2);
}

class SecretResidue : public dstest::MachineTest {};

TEST_F(SecretResidue, TheRsaBlocksCheckValueIsNotLeftOnTheStack) {
    Bytes modulus(64, 0xF7);
    const Bytes key = rsaKeyBlob(keyBlob(publicItems(modulus, {3}, 512), "PURSAF"));
    Bytes out(ATBGETPBKENCRYPTSIZE(28));
    // Two bytes turn up by chance now and then; a check value left behind turns up every time.
    constexpr int kRuns = 16;
    int found = 0;
    for (int run = 0; run < kRuns; ++run) {
        Bytes data(28);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8>(run * 31 + i * 7 + 1);
        ASSERT_EQ(sealDeep(data, key, out), ATB_OK);
        const Bytes check = blockCheck(data);
        if (leftOnTheStack(check.data())) ++found;
    }
    EXPECT_LT(found, kRuns / 2) << found << " of " << kRuns << " seals left their block's check value";
}

}  // namespace
