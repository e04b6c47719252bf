// Toolbox blobs inside directory messages: written with their opaque size as the length, read only as
// valid blobs that fit the length the message gives them.
#include <gtest/gtest.h>

#include <algorithm>

#include "dsclient.h"
#include "kit/key_blobs.h"
#include "kit/server_side.h"

namespace {

using authtest::Bytes;

// The blob's 28 bytes are the base of the numbers below: with the four-byte length in front, a
// whole field takes 32.
const Bytes kBlob = authtest::sealSecret(Bytes(16, 3), Bytes(4, 9));  // a 28-byte EncryptedBlob

// The length is written low byte first and is not checked against data, so a case can state a
// wrong one on purpose.
Bytes withLength(uint32_t length, const Bytes& data) {
    Bytes out(4 + data.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

TEST(WPutApData, WritesTheOpaqueSizeThenTheBlob) {
    Bytes blob = kBlob;
    blob.insert(blob.end(), {0xAA, 0xBB});  // bytes past the blob's own size are not sent
    Bytes out(40, 0xEE);
    uint8* cursor = out.data();
    ASSERT_EQ(WPUTAPDATA(&cursor, out.data() + out.size(), blob.data()), NW_SUCCESS);
    EXPECT_EQ(cursor, out.data() + 4 + kBlob.size());
    // Length 28 and the blob fill bytes 0 to 31; the AA and BB after the blob must not raise the
    // length to 30.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), withLength(28, kBlob));
}

TEST(WPutApData, WithoutRoomForTheBlobFailsAfterTheLength) {
    // One byte short of the 32 needed: the length fits, then 27 bytes remain for a blob of 28.
    Bytes out(31);
    uint8* cursor = out.data();
    EXPECT_EQ(WPUTAPDATA(&cursor, out.data() + out.size(), kBlob.data()), DSE_NO_ROOM);
    EXPECT_EQ(cursor, out.data() + 4);
}

struct ReadCase {
    Bytes message;
    int16 expected;
    const char* why;
};

class WGetApData : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WGetApData, ReadsOnlyAValidBlobThatFitsItsLength) {
    Bytes message = GetParam().message;
    uint8* cursor = message.data();
    uint8* blob = nullptr;
    const int16 rc = WGETAPDATA(&cursor, message.data() + message.size(), &blob);
    EXPECT_EQ(rc, GetParam().expected) << GetParam().why;
    if (rc == NW_SUCCESS) {
        EXPECT_EQ(blob, message.data() + 4) << "the blob stays in the message";
        // The cursor moves by the stated length, not by the blob's size: with length 30 it ends at
        // 34, past the two spare bytes.
        EXPECT_EQ(cursor, message.data() + message.size());
    }
}

// The two failures differ in what is too short. Length 29 with 28 bytes behind it runs out of
// message, which is DSE_NO_DATA; length 27 is all there but cannot hold the 28 bytes the blob
// claims, which is DSE_BAD_AUTH_BLOB.
INSTANTIATE_TEST_SUITE_P(
    Messages, WGetApData,
    ::testing::Values(ReadCase{withLength(28, kBlob), NW_SUCCESS, "a blob of exactly its length"},
                      ReadCase{withLength(30, authtest::cat({kBlob, {0, 0}})), NW_SUCCESS, "a blob shorter than its length"},
                      ReadCase{withLength(27, Bytes(kBlob.begin(), kBlob.end() - 1)), DSE_BAD_AUTH_BLOB,
                               "a blob longer than its length"},
                      ReadCase{withLength(29, kBlob), DSE_NO_DATA, "a length past the message"},
                      ReadCase{{0, 0, 0, 0}, DSE_BAD_AUTH_BLOB, "no blob at all"},
                      ReadCase{withLength(8, {2, 0, 0, 0, 1, 0, 6, 0}), DSE_BAD_AUTH_BLOB, "major version 2"},
                      ReadCase{withLength(12, Bytes(12, 0x5A)), DSE_BAD_AUTH_BLOB, "bytes of no kind"},
                      ReadCase{{28, 0}, DSE_NO_DATA, "a length field cut short"}));

}  // namespace
