/*
 * Checks the helpers that write and read message fields through a moving cursor bounded by a
 * limit, with a small byte area as the message. Success moves the cursor past the field. A plain
 * field that does not fit leaves it alone, while a length-prefixed one that fails in its body
 * leaves it after the four length bytes.
 */
#include <gtest/gtest.h>

#include <array>

#include "ds_requests.h"
#include "dscodes.h"

namespace {

// The alignment makes offsets in the area and real addresses agree on four-byte boundaries, so the
// expected padding does not depend on where the stack puts it.
struct alignas(4) Area {
    std::array<uint8, 16> bytes{};
};

TEST(CursorEncoders, WritersPutLittleEndianAndAdvance) {
    Area a;
    uint8* cursor = a.bytes.data();
    uint8* limit = cursor + a.bytes.size();
    ASSERT_EQ(WPutInt32(&cursor, limit, 0x11223344), NW_SUCCESS);
    // The 7 is stored as 1.
    ASSERT_EQ(WPutBoolean(&cursor, limit, 7), NW_SUCCESS);
    ASSERT_EQ(WPutInt8(&cursor, limit, 0xAB), NW_SUCCESS);
    // Six bytes are written by now (4 + 1 + 1), so two zeros follow; the length then fills bytes 8
    // to 11 and the data ends at 15 without padding.
    ASSERT_EQ(WPutAlign32(&cursor, limit), NW_SUCCESS);
    const uint8 data[] = {9, 8, 7};
    ASSERT_EQ(WPutData(&cursor, limit, 3, data), NW_SUCCESS);
    EXPECT_EQ(cursor - a.bytes.data(), 15);
    EXPECT_EQ(a.bytes, (std::array<uint8, 16>{0x44, 0x33, 0x22, 0x11, 1, 0xAB, 0, 0, 3, 0, 0, 0, 9, 8, 7, 0}));
}

TEST(CursorEncoders, TooLittleRoomFailsAndKeepsTheCursor) {
    Area a;
    uint8* base = a.bytes.data();
    struct Case {
        int room;
        int16 (*op)(uint8**, uint8*);
        int16 code;
        const char* why;
    } cases[] = {
        {3, [](uint8** c, uint8* l) { return WPutInt32(c, l, 1); }, DSE_NO_ROOM, "an int32 needs 4"},
        {0, [](uint8** c, uint8* l) { return WPutInt8(c, l, 1); }, DSE_NO_ROOM, "a byte needs 1"},
        {3, [](uint8** c, uint8* l) { return WPutAlign32(c, l); }, DSE_NO_ROOM, "align needs 4 even when aligned"},
        {3, [](uint8** c, uint8* l) { return WGetAlign32(c, l); }, DSE_NO_DATA, "the same for reading"},
        {3, [](uint8** c, uint8* l) { uint32 v; return WGetInt32(c, l, &v); }, DSE_NO_DATA, "an int32 needs 4"},
        {-4, [](uint8** c, uint8* l) { uint32 v; return WGetInt32(c, l, &v); }, DSE_NO_DATA, "limit before cursor"},
    };
    for (const auto& c : cases) {
        // Starting four bytes in keeps the limit inside the area even for a room of -4.
        uint8* cursor = base + 4;
        EXPECT_EQ(c.op(&cursor, base + 4 + c.room), c.code) << c.why;
        EXPECT_EQ(cursor, base + 4) << c.why;
    }
}

TEST(CursorEncoders, PutDataThatDoesNotFitLeavesTheCursorAfterTheLength) {
    Area a;
    uint8* cursor = a.bytes.data();
    const uint8 data[13] = {};
    // The length takes 4 of the 16 bytes and leaves 12 for 13 bytes of data.
    EXPECT_EQ(WPutData(&cursor, a.bytes.data() + 16, 13, data), DSE_NO_ROOM);
    EXPECT_EQ(cursor, a.bytes.data() + 4);
}

TEST(CursorEncoders, GetDataPointsIntoTheMessage) {
    Area a{{5, 0, 0, 0, 1, 2, 3, 4, 5, 0xCC}};
    uint8* cursor = a.bytes.data();
    uint32 length = 0;
    uint8* data = nullptr;
    ASSERT_EQ(WGetData(&cursor, a.bytes.data() + 10, &length, &data), NW_SUCCESS);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(data, a.bytes.data() + 4);
    EXPECT_EQ(cursor, a.bytes.data() + 9);
    cursor = a.bytes.data();
    // Limit 8 leaves four bytes after a length that asks for five.
    EXPECT_EQ(WGetData(&cursor, a.bytes.data() + 8, &length, &data), DSE_NO_DATA) << "one byte short";
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(cursor, a.bytes.data() + 4);
}

TEST(CursorEncoders, StringsRoundTripAndBadOnesAreRefused) {
    Area a;
    const unicode ab[] = {'A', 'B', 0};
    uint8* cursor = a.bytes.data();
    // Three units, zero included, make 6 bytes, so the end is 4 + 6 = 10.
    ASSERT_EQ(WPutString(&cursor, a.bytes.data() + 16, ab), NW_SUCCESS);
    EXPECT_EQ(cursor - a.bytes.data(), 10);
    uint8* reading = a.bytes.data();
    unicode* s = nullptr;
    ASSERT_EQ(WGetString(&reading, cursor, &s), NW_SUCCESS);
    EXPECT_EQ(s[0], 'A');
    EXPECT_EQ(s[2], 0);

    struct Case {
        Area area;
        int limit;
        const char* why;
    } bad[] = {
        {{{4, 0, 0, 0, 'A', 0, 'B', 0}}, 8, "no terminating zero"},
        {{{3, 0, 0, 0, 'A', 0, 0}}, 7, "odd length cannot end in a whole zero unit"},
        {{{6, 0, 0, 0, 'A', 0, 0}}, 7, "shorter than its length"},
    };
    for (auto& c : bad) {
        uint8* at = c.area.bytes.data();
        EXPECT_EQ(WGetString(&at, c.area.bytes.data() + c.limit, &s), DSE_NO_DATA) << c.why;
        EXPECT_EQ(at, c.area.bytes.data() + 4) << c.why;
    }
}

// With a length of zero the string pointer goes back to the length field itself, whose zero bytes
// read as the terminator, while the cursor still moves past it.
TEST(CursorEncoders, EmptyStringIsTheFourZeroBytesOfItsLength) {
    Area a;
    uint8* cursor = a.bytes.data();
    unicode* s = nullptr;
    ASSERT_EQ(WGetString(&cursor, a.bytes.data() + 4, &s), NW_SUCCESS);
    EXPECT_EQ(cursor, a.bytes.data() + 4);
    EXPECT_EQ(reinterpret_cast<uint8*>(s), a.bytes.data());
    EXPECT_EQ(s[0], 0);
}

}  // namespace
