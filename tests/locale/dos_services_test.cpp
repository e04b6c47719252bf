// The DOS services the locale stands on: country records and tables, drive and directory, the PSP
// and its environment, and file access with DOS names.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "client/requester/far_memory.h"
#include "client/requester/interrupts.h"
#include "locale/locale_fixture.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/process.h"
#include "platform/selectors.h"
#include "support/case_names.h"

namespace {

using dstest::LocaleTest;

// Serves DOS functions that need no buffer. The segment registers stay zero, and the returned
// block holds the answer together with the carry flag.
NWRegisterBlock call(uint16 ax, uint16 bx = 0, uint16 cx = 0, uint16 dx = 0) {
    NWRegisterBlock r{};
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    nwreq::int21(r);
    return r;
}

class DosServices : public LocaleTest {};

TEST_F(DosServices, CountryQueryFailsForACountryDosDoesNotKnow) {
    startDos(999, 437);
    uint8_t record[34] = {};
    // DOS takes a segment and an offset, not a host pointer, so the array is lent to it through a
    // FarBuffer whose address goes into the registers.
    nwreq::FarBuffer far(record, sizeof record);
    NWRegisterBlock r{};
    r.ax = 0x3800;
    r.ds = far.segment();
    r.dx = far.far().offset;
    nwreq::int21(r);
    EXPECT_TRUE(nwreq::carrySet(r));
    // Error 2 arrives in AX, with the carry flag telling that AX is an error and not a result.
    EXPECT_EQ(r.ax, 2);
}

TEST_F(DosServices, ExtendedCountryInformationHasTheProfileCodePage) {
    startDos(49, 850);
    uint8_t info[41];
    // The fill pattern makes a field that DOS leaves unwritten show up as a wrong value.
    std::memset(info, 0xEE, sizeof info);
    nwreq::FarBuffer far(info, sizeof info);
    NWRegisterBlock r{};
    r.ax = 0x6501;
    // 0xFFFF in BX and DX asks for the current code page and the current country, so the answer
    // must follow the profile.
    r.bx = r.dx = 0xFFFF;
    r.cx = sizeof info;
    r.es = far.segment();
    r.di = far.far().offset;
    nwreq::int21(r);
    ASSERT_FALSE(nwreq::carrySet(r));
    EXPECT_EQ(info[0], 1);
    // The length word does not count the byte before it or itself: 41 bytes of buffer less 3
    // leaves 38.
    EXPECT_EQ(info[1] | info[2] << 8, 38);
    EXPECT_EQ(info[3] | info[4] << 8, 49);
    EXPECT_EQ(info[5] | info[6] << 8, 850);
    EXPECT_EQ(info[7] | info[8] << 8, 1);                     // day-month-year
    EXPECT_STREQ(reinterpret_cast<char*>(info + 9), "DM");    // currency
    EXPECT_STREQ(reinterpret_cast<char*>(info + 14), ".");    // thousands
    EXPECT_STREQ(reinterpret_cast<char*>(info + 16), ",");    // decimal
    EXPECT_STREQ(reinterpret_cast<char*>(info + 29), ";");    // data list
}

TEST_F(DosServices, TablesLiveInReadOnlyDosMemory) {
    startDos(1, 437);
    uint8_t answer[5] = {};
    nwreq::FarBuffer far(answer, sizeof answer);
    NWRegisterBlock r{};
    r.ax = 0x6502;
    r.bx = r.dx = 0xFFFF;
    r.cx = 5;
    r.es = far.segment();
    r.di = far.far().offset;
    nwreq::int21(r);
    ASSERT_FALSE(nwreq::carrySet(r));
    EXPECT_EQ(answer[0], 2);
    // After the identifying byte come the offset and then the segment of the table, each low byte
    // first.
    FarPtr table{static_cast<uint16>(answer[1] | answer[2] << 8), static_cast<uint16>(answer[3] | answer[4] << 8)};
    uint8_t bytes[2 + 128];
    ASSERT_TRUE(nwreq::readFar(table, bytes));
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 128);
    // The table begins with a length word and covers the characters from 0x80 up, so 0x81 is found
    // at index 2 + 1 = 3.
    EXPECT_EQ(bytes[2 + 0x81 - 0x80], 0x9A);  // u umlaut to U umlaut in 437
    uint8_t one = 0;
    // Programs get the address of the table itself, not a copy, so a write through it has to be
    // refused.
    EXPECT_FALSE(nwreq::writeFar(table, std::span<const uint8_t>(&one, 1)));
}

TEST_F(DosServices, NoTablesForACodePageDosHasNotPrepared) {
    startDos(1, 1252);
    uint8_t answer[5] = {};
    nwreq::FarBuffer far(answer, sizeof answer);
    NWRegisterBlock r{};
    r.ax = 0x6506;
    r.bx = r.dx = 0xFFFF;
    r.cx = 5;
    r.es = far.segment();
    r.di = far.far().offset;
    nwreq::int21(r);
    EXPECT_TRUE(nwreq::carrySet(r));
}

TEST_F(DosServices, OldDosHasNoExtendedCountryCall) {
    startDos(1, 437, "3.20");
    // Function 65h is missing from DOS 3.20, which answers with carry and error 1 for an invalid
    // function.
    NWRegisterBlock r = call(0x6501, 0xFFFF, 41, 0xFFFF);
    EXPECT_TRUE(nwreq::carrySet(r));
    EXPECT_EQ(r.ax, 1);
}

TEST_F(DosServices, CurrentDriveAndDirectoryAreTheHostsInDosForm) {
    auto dir = scratch("Work Dir");
    enter(dir);
    // This call counts drives from 0, so C: is 2, while the directory call below counts from 1 and
    // takes 3 for the same drive.
    EXPECT_EQ(call(0x1900).ax & 0xFF, 2);
    char text[64] = {};
    nwreq::FarBuffer far(text, sizeof text);
    NWRegisterBlock r{};
    r.ax = 0x4700;
    r.dx = 3;
    r.ds = far.segment();
    r.si = far.far().offset;
    nwreq::int21(r);
    ASSERT_FALSE(nwreq::carrySet(r));
    // DOS returns the directory without the drive and the first backslash, so they are put back
    // before comparing.
    EXPECT_EQ("C:\\" + std::string(text), platform::dos::dosPathOf(dir));
}

TEST_F(DosServices, EnvironmentHasDosPathAndTheProgramAfterIt) {
    // The empty element between the two colons is expected to vanish in the DOS form, which leaves
    // two directories separated by one semicolon.
    setenv("PATH", "/usr/bin::/bin", 1);
    startDos(1, 437);
    platform::testing::setProgramPath("/opt/tools/DSPASS.EXE");
    NWRegisterBlock r = call(0x6200);
    uint8_t psp[0x2E];
    ASSERT_TRUE(nwreq::readFar(FarPtr{0, r.bx}, psp));
    // The word at offset 2Ch of the PSP is the segment of the environment.
    uint16 env = static_cast<uint16>(psp[0x2C] | psp[0x2D] << 8);
    std::string block;
    for (uint16 i = 0;; ++i) {
        uint8_t c = 0;
        ASSERT_TRUE(nwreq::readFar(FarPtr{i, env}, std::span<uint8_t>(&c, 1)));
        block.push_back(static_cast<char>(c));
        // Each variable ends in a zero and the whole block in one more, so two zeros in a row end
        // the loop. Both are kept in block, which makes its size the offset of what follows.
        if (block.size() >= 2 && block[block.size() - 2] == '\0' && c == '\0' && block.size() > 2) break;
        if (block.size() == 1 && c == '\0') break;
    }
    // The explicit length of 23 takes in the closing zero, so a PATH with anything more after
    // C:\bin would not match.
    EXPECT_NE(block.find(std::string("PATH=C:\\usr\\bin;C:\\bin\0", 23)), std::string::npos);
    uint16 at = static_cast<uint16>(block.size());
    // After the variables come a count word of 1 and the program path: 23 characters and a zero,
    // which fit the 24 bytes exactly.
    uint8_t tail[2 + 24] = {};
    ASSERT_TRUE(nwreq::readFar(FarPtr{at, env}, tail));
    EXPECT_EQ(tail[0] | tail[1] << 8, 1);
    EXPECT_STREQ(reinterpret_cast<char*>(tail + 2), "C:\\opt\\tools\\DSPASS.EXE");
}

TEST_F(DosServices, FilesOpenByDosNamesWithoutRegardToCase) {
    auto dir = scratch("Mixed/Case");
    std::ofstream(dir / "Table.Bin") << "abcdef";
    // Going up two levels from Mixed/Case gives the scratch root; the names below it are then
    // spelled in another case than on the host.
    std::string name = platform::dos::dosPathOf(dir.parent_path().parent_path()) + "\\MIXED\\case\\TABLE.BIN";
    nwreq::FarBuffer path(name.c_str(), name.size() + 1);
    NWRegisterBlock r{};
    r.ax = 0x3D00;
    r.ds = path.segment();
    r.dx = path.far().offset;
    nwreq::int21(r);
    ASSERT_FALSE(nwreq::carrySet(r));
    uint16 handle = r.ax;
    // Handles 0 to 4 are the standard devices of a DOS program, so the first file opened gets 5 or
    // more.
    EXPECT_GE(handle, 5);

    char data[16] = {};
    nwreq::FarBuffer buffer(data, sizeof data);
    // Clearing the block drops the registers and flags left by the open call, so the carry tested
    // below belongs to the read.
    r = NWRegisterBlock{};
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = sizeof data;
    r.ds = buffer.segment();
    r.dx = buffer.far().offset;
    nwreq::int21(r);
    ASSERT_FALSE(nwreq::carrySet(r));
    EXPECT_EQ(r.ax, 6);  // a short read at the end of the file
    EXPECT_STREQ(data, "abcdef");
    EXPECT_FALSE(nwreq::carrySet(call(0x3E00, handle)));
    EXPECT_TRUE(nwreq::carrySet(call(0x3E00, handle)));  // closed already
}

struct OpenCase {
    const char* path;
    uint16 error;
    const char* why;
};

class DosOpenErrors : public LocaleTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(DosOpenErrors, ReportTheDosError) {
    auto dir = scratch("d");
    // A file f does exist in the working directory, so NODIR\F has to fail because of its
    // directory and not for want of an F.
    std::ofstream(dir / "f") << "x";
    enter(dir);
    std::string name = GetParam().path;
    nwreq::FarBuffer path(name.c_str(), name.size() + 1);
    NWRegisterBlock r{};
    r.ax = 0x3D00;
    r.ds = path.segment();
    r.dx = path.far().offset;
    nwreq::int21(r);
    EXPECT_TRUE(nwreq::carrySet(r)) << GetParam().why;
    EXPECT_EQ(r.ax, GetParam().error) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Cases, DosOpenErrors,
                         ::testing::Values(OpenCase{"NOFILE", 2, "missing file in the current directory"},
                                           OpenCase{"NODIR\\F", 3, "missing directory on the way"},
                                           OpenCase{"D:\\F", 15, "a drive other than C:"},
                                           OpenCase{".", 5, "a directory is not a file"}),
                         dstest::NameByWhy{});

TEST_F(DosServices, WritesGoToFileHandles) {
    auto dir = scratch("w");
    // Function 3Dh opens but does not create, so the file must exist first. It is then opened as
    // out.txt, in another case.
    std::ofstream(dir / "OUT.TXT") << "";
    std::string name = platform::dos::dosPathOf(dir / "out.txt");
    nwreq::FarBuffer path(name.c_str(), name.size() + 1);
    NWRegisterBlock r{};
    r.ax = 0x3D01;
    r.ds = path.segment();
    r.dx = path.far().offset;
    nwreq::int21(r);
    ASSERT_FALSE(nwreq::carrySet(r));
    uint16 handle = r.ax;
    const char text[] = "hello";
    nwreq::FarBuffer data(text, 5);
    r = NWRegisterBlock{};
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = 5;
    r.ds = data.segment();
    r.dx = data.far().offset;
    nwreq::int21(r);
    ASSERT_FALSE(nwreq::carrySet(r));
    EXPECT_EQ(r.ax, 5);
    // The file is closed before the host reads it back.
    call(0x3E00, handle);
    std::ifstream in(dir / "OUT.TXT");
    std::string back;
    in >> back;
    EXPECT_EQ(back, "hello");
}

}  // namespace

namespace {

using dstest::LocaleTest;

// The answer holds hours and minutes in CX, seconds and hundredths in DX, with the larger unit in
// the high byte. The clock keeps running, so the test checks ranges and not values.
TEST_F(LocaleTest, TimeOfDayComesFromTheHostClock) {
    startDos(1, 437);
    NWRegisterBlock regs{};
    regs.ax = 0x2C00;
    nwreq::int21(regs);
    EXPECT_FALSE(nwreq::carrySet(regs));
    EXPECT_LT(regs.cx >> 8, 24);
    EXPECT_LT(regs.cx & 0xFF, 60);
    EXPECT_LT(regs.dx >> 8, 60);
    EXPECT_LT(regs.dx & 0xFF, 100);
}

}  // namespace
