/*
 * Wraps each captured datagram in IPv4 and UDP headers of its own making, writes the packets as a
 * pcap file and has tshark turn that file into text. tsharkDecode drives the whole path: writePcap
 * calls ipPacket for each datagram in the vector's order, then run collects tshark's output. Two
 * byte orders meet here: the packet headers are big-endian, the file's own fields little-endian.
 */
#include "support/capture_file.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace dstest {
namespace {

using platform::requester::CapturedDatagram;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kClientPort = 40000;
constexpr uint32_t kLinkRawIp = 101;

void put16be(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
// Writes the low byte first whatever the host's order. The magic 0xA1B2C3D4 goes out as D4 C3 B2
// A1, from which a reader learns the order of the other fields.
void put32le(std::ofstream& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i)));
}

// An IPv4 and UDP header around each datagram.
Bytes ipPacket(const CapturedDatagram& d) {
    uint32_t server = d.peer.ipv4(), client = 0x7F000001;
    uint16_t serverPort = d.peer.udpPort();
    Bytes p;
    // The length counts both headers: 100 bytes of payload give 128. The field has 16 bits, so a
    // payload must not exceed 65507 bytes.
    uint16_t total = static_cast<uint16_t>(20 + 8 + d.bytes.size());
    p = {0x45, 0};
    put16be(p, total);
    // Protocol 17 is UDP. The last two bytes are the checksum, which must be zero while the sum
    // below is taken.
    p.insert(p.end(), {0, 0, 0x40, 0, 64, 17, 0, 0});
    for (uint32_t a : {d.toServer ? client : server, d.toServer ? server : client})
        for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(a >> (8 * i)));
    // Adds the header's ten 16-bit words, folds the carries back in and stores the complement. A
    // sum of 0x1A2B3 folds to 0xA2B4 and is stored as 0x5D4B.
    uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    p[10] = static_cast<uint8_t>(~sum >> 8);
    p[11] = static_cast<uint8_t>(~sum);
    put16be(p, d.toServer ? kClientPort : serverPort);
    put16be(p, d.toServer ? serverPort : kClientPort);
    put16be(p, static_cast<uint16_t>(8 + d.bytes.size()));
    put16be(p, 0);  // no UDP checksum
    p.insert(p.end(), d.bytes.begin(), d.bytes.end());
    return p;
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

}  // namespace

void writePcap(const std::filesystem::path& file, const std::vector<CapturedDatagram>& capture) {
    std::ofstream out(file, std::ios::binary);
    put32le(out, 0xA1B2C3D4);
    // Format version 2.4 as two 16-bit fields, major first in the file.
    put32le(out, 2 | 4 << 16);
    put32le(out, 0);
    put32le(out, 0);
    put32le(out, 65535);
    put32le(out, kLinkRawIp);
    uint32_t second = 1;
    for (const auto& d : capture) {
        Bytes p = ipPacket(d);
        put32le(out, second++);
        put32le(out, 0);
        // Captured length and original length are equal, since no packet is cut short.
        put32le(out, static_cast<uint32_t>(p.size()));
        put32le(out, static_cast<uint32_t>(p.size()));
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
}

bool tsharkInstalled() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

std::string tsharkDecode(const std::vector<CapturedDatagram>& capture, uint16_t port, const std::string& name) {
    // The name alone tells captures apart in the shared temporary directory, so calls that overlap
    // need different names.
    std::filesystem::path file = std::filesystem::temp_directory_path() / ("dspass_" + name + ".pcap");
    writePcap(file, capture);
    std::string text = run("tshark -o ncp.defragment_nds:TRUE -r " + file.string() + " -d udp.port==" +
                           std::to_string(port) + ",ncp -V 2>&1");
    if (std::getenv("DSPASS_KEEP_CAPTURE") == nullptr) std::filesystem::remove(file);
    return text;
}

}  // namespace dstest
