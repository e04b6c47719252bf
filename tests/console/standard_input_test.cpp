// Standard input read as DOS reads a redirected file (3Fh on handle 0), and what DOS says the standard
// handles are (4400h).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/requester/far_memory.h"
#include "client/requester/interrupts.h"
#include "platform/machine.h"
#include "support/machine_fixture.h"

namespace {

// Loads a register block, issues interrupt 21h and checks the carry flag and the registers that
// come back. The function number is the high byte of AX, so 0x3F00 is function 3Fh with 0 in AL.
// Tests queue their input through type before they read it. Buffers and file names are passed as
// far memory mappings, which must last through the interrupt.
constexpr uint16 kReadHandle = 0x3F00;
constexpr uint16 kOpenForReading = 0x3D00;
constexpr uint16 kCloseHandle = 0x3E00;
constexpr uint16 kDeviceInformation = 0x4400;
constexpr uint16 kIsDevice = 0x0080;

class StandardInput : public dstest::MachineTest {
protected:
    // 3Fh on handle 0 into a buffer of that size: the bytes read, or nothing when DOS refused.
    std::optional<std::vector<uint8_t>> read(uint16 count) {
        // Never empty, so that a read of 0 bytes still has one byte to map.
        std::vector<uint8_t> buffer(count == 0 ? 1 : count, 0xEE);
        nwreq::FarBuffer far(buffer.data(), buffer.size());
        NWRegisterBlock r{};
        r.ax = kReadHandle;
        r.bx = 0;
        r.cx = count;
        r.ds = far.segment();
        r.dx = far.far().offset;
        nwreq::int21(r);
        // Checked before AX is used as a count: after a refusal it holds an error code, which
        // resize would take for a length.
        if (nwreq::carrySet(r)) return std::nullopt;
        // AX may be less than asked: 2 when 8 were asked and only bc was left.
        buffer.resize(r.ax);
        return buffer;
    }
    NWRegisterBlock deviceInformation(uint16 handle) {
        NWRegisterBlock r{};
        r.ax = kDeviceInformation;
        r.bx = handle;
        nwreq::int21(r);
        return r;
    }
    void type(const std::string& bytes, bool endAfter = true) {
        platform::testing::typeKeys(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), endAfter);
    }
};

TEST_F(StandardInput, IsReadAsTheBytesThatCameLineEndsIncluded) {
    type("old\r\nnew\n");
    auto bytes = read(64);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "old\r\nnew\n") << "no line feed becomes Enter here";
    auto end = read(64);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->empty()) << "at the end of input a read gives 0 bytes, no error";
}

TEST_F(StandardInput, ReadsNoMoreThanAsked) {
    type("abc");
    auto first = read(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::vector<uint8_t>{'a'});
    auto rest = read(8);
    ASSERT_TRUE(rest);
    EXPECT_EQ(std::string(rest->begin(), rest->end()), "bc");
}

// The count asked decides, not the bytes waiting: abc would fit into 4 bytes, but CX = 5 exceeds
// the mapping, so the read is refused as a whole and the buffer stays zero.
TEST_F(StandardInput, ABufferBeyondItsMemoryIsRefused) {
    type("abc");
    std::array<uint8_t, 4> buffer{};
    nwreq::FarBuffer far(buffer.data(), buffer.size());
    NWRegisterBlock r{};
    r.ax = kReadHandle;
    r.bx = 0;
    r.cx = 5;  // one more than the mapping holds
    r.ds = far.segment();
    nwreq::int21(r);
    EXPECT_TRUE(nwreq::carrySet(r));
    EXPECT_EQ(buffer, (std::array<uint8_t, 4>{}));
}

TEST_F(StandardInput, TheStandardHandlesAreTheConsoleOnlyAtATerminal) {
    for (uint16 handle : {0, 1, 2}) {
        NWRegisterBlock r = deviceInformation(handle);
        ASSERT_FALSE(nwreq::carrySet(r)) << handle;
        // Compared with the host's answer, because the handles of the test run itself may be a
        // terminal, a pipe or a file.
        EXPECT_EQ((r.dx & kIsDevice) != 0, ::isatty(handle) == 1) << handle;
    }
}

TEST_F(StandardInput, AnOpenedFileIsAFileAndAClosedHandleIsRefused) {
    namespace fs = std::filesystem;
    fs::path file = fs::temp_directory_path() / ("dspass-ioctl-" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    std::string dosName = "C:" + file.string();
    // Turns a host path such as /tmp/x into C:\tmp\x.
    for (char& c : dosName)
        if (c == '/') c = '\\';
    // The extra byte maps the terminating zero, which is where DOS finds the end of the name.
    nwreq::FarBuffer name(dosName.c_str(), dosName.size() + 1);
    NWRegisterBlock open{};
    open.ax = kOpenForReading;
    open.ds = name.segment();
    nwreq::int21(open);
    ASSERT_FALSE(nwreq::carrySet(open));
    const uint16 handle = open.ax;

    NWRegisterBlock r = deviceInformation(handle);
    EXPECT_FALSE(nwreq::carrySet(r));
    EXPECT_EQ(r.dx & kIsDevice, 0);

    NWRegisterBlock close{};
    close.ax = kCloseHandle;
    close.bx = handle;
    nwreq::int21(close);
    EXPECT_TRUE(nwreq::carrySet(deviceInformation(handle)));
    EXPECT_TRUE(nwreq::carrySet(deviceInformation(3))) << "handle 3 is no device this DOS has";
    fs::remove(file);
}

TEST_F(StandardInput, OnlyGettingTheInformationIsServed) {
    NWRegisterBlock r{};
    r.ax = 0x4401;  // set device information
    r.bx = 0;
    nwreq::int21(r);
    EXPECT_TRUE(nwreq::carrySet(r));
    // AX is overwritten, from 0x4401 to DOS error 1, invalid function number.
    EXPECT_EQ(r.ax, 1);
}

}  // namespace
