// The bytes of a resolution, as the in-process transport carried them, decoded by tshark.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ds_requests.h"
#include "dscodes.h"
#include "platform/requester/transport.h"
#include "requests/requests_fixture.h"

namespace {

using dstest::Bytes;
using platform::requester::CapturedDatagram;

constexpr uint16 kClientPort = 40000;
constexpr uint32 kLinkRawIp = 101;

void put16be(Bytes& b, uint16 v) {
    b.push_back(static_cast<uint8>(v >> 8));
    b.push_back(static_cast<uint8>(v));
}
void put32le(std::ofstream& out, uint32 v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i)));
}

// An IPv4 and UDP header around each datagram: client on 127.0.0.1:40000, server on its own port.
Bytes ipPacket(const CapturedDatagram& d) {
    uint32 server = d.peer.ipv4(), client = 0x7F000001;
    uint16 serverPort = d.peer.udpPort();
    Bytes p;
    uint16 total = static_cast<uint16>(20 + 8 + d.bytes.size());
    p = {0x45, 0};
    put16be(p, total);
    p.insert(p.end(), {0, 0, 0x40, 0, 64, 17, 0, 0});
    for (uint32 a : {d.toServer ? client : server, d.toServer ? server : client})
        for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8>(a >> (8 * i)));
    uint32 sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum += uint32(p[i]) << 8 | p[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    p[10] = static_cast<uint8>(~sum >> 8);
    p[11] = static_cast<uint8>(~sum);
    put16be(p, d.toServer ? kClientPort : serverPort);
    put16be(p, d.toServer ? serverPort : kClientPort);
    put16be(p, static_cast<uint16>(8 + d.bytes.size()));
    put16be(p, 0);  // no UDP checksum
    p.insert(p.end(), d.bytes.begin(), d.bytes.end());
    return p;
}

void writePcap(const std::filesystem::path& file, const std::vector<CapturedDatagram>& capture) {
    std::ofstream out(file, std::ios::binary);
    put32le(out, 0xA1B2C3D4);
    put32le(out, 2 | 4 << 16);
    put32le(out, 0);
    put32le(out, 0);
    put32le(out, 65535);
    put32le(out, kLinkRawIp);
    uint32 second = 1;
    for (const auto& d : capture) {
        Bytes p = ipPacket(d);
        put32le(out, second++);
        put32le(out, 0);
        put32le(out, static_cast<uint32>(p.size()));
        put32le(out, static_cast<uint32>(p.size()));
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        while (std::size_t n = std::fread(buf.data(), 1, buf.size(), f)) out.append(buf.data(), n);
        pclose(f);
    }
    return out;
}

class WireCheck : public dstest::DirectoryTest {
protected:
    void SetUp() override {
        if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
        DirectoryTest::SetUp();
        start("VLM");
    }
    void TearDown() override {
        platform::requester::setCapture(false);
        if (!IsSkipped()) DirectoryTest::TearDown();
    }

    // Decodes the capture and returns tshark's verbose text.
    std::string decode(const char* name) {
        auto capture = platform::requester::takeCapture();
        EXPECT_FALSE(capture.empty());
        std::filesystem::path file = std::filesystem::temp_directory_path() / (std::string("dspass_") + name + ".pcap");
        writePcap(file, capture);
        std::string text = run("tshark -o ncp.defragment_nds:TRUE -r " + file.string() + " -d udp.port==" +
                               std::to_string(first->address().udpPort()) + ",ncp -V 2>&1");
        if (std::getenv("DSPASS_KEEP_CAPTURE") == nullptr) std::filesystem::remove(file);
        return text;
    }
};

TEST_F(WireCheck, ResolveNameRequestAndLocalEntryReplyDecode) {
    const std::u16string name = u"CN=Admin.O=Org";
    first->answer(0, dstest::resolveLocal(5, first->address()));
    platform::requester::setCapture(true);
    uint32 entryId = 0;
    uint16 conn = 0;
    ASSERT_EQ(GLOBALRESOLVENAME(context_, 0x64, reinterpret_cast<const unicode*>(name.c_str()), &entryId, nullptr, &conn),
              NW_SUCCESS);
    std::string text = decode("resolve_local");
    EXPECT_NE(text.find("Resolve Name"), std::string::npos) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

TEST_F(WireCheck, RemoteEntryAndReferralRepliesDecode) {
    const std::u16string name = u"CN=Admin.O=Org";
    dstest::ScriptedDirectoryServer second(dstest::ScriptedEndpoint::testAddress(2));
    first->answer(0, dstest::resolveRemote(42, second.address()));
    first->answer(0, dstest::resolveReferrals(77, {{dstest::ipx(second.address())}}));
    platform::requester::setCapture(true);
    uint32 entryId = 0;
    uint16 conn = 9;
    ASSERT_EQ(GLOBALRESOLVENAME(context_, 0x44, reinterpret_cast<const unicode*>(name.c_str()), &entryId, nullptr, &conn),
              NW_SUCCESS);
    conn = 9;
    ASSERT_EQ(GLOBALRESOLVENAME(context_, 0x44, reinterpret_cast<const unicode*>(name.c_str()), &entryId, nullptr, &conn),
              NW_SUCCESS);
    std::string text = decode("resolve_referrals");
    EXPECT_NE(text.find("Resolve Name"), std::string::npos) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

}  // namespace
