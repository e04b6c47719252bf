// The server's request handling under arbitrary input, over a real store in a temporary folder. An
// input is a list of records, each a type byte, a 16-bit length and that many bytes:
//   0  a datagram as it is
//   1  function 104 data under the current connection and its next sequence number
//   2  a directory message (verb, then verb data) cut into fragments as a workstation cuts it, and its
//      whole reply fetched
//   3  the first byte picks the current connection among 64 peers (the first 32 on one address),
//      made with a create when it has none
//   4  an unfinished message: a 16-bit announced size, a verb, then as many packets as the rest says
//   5  the clock moves on by the first byte in seconds
// Every input starts with a fresh handler and one service connection; the handler's budget for
// unfinished messages is small, so that making room is driven too.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "server/admin/commands.h"
#include "server/crypto/openssl.h"
#include "server/verbs/service.h"
#include "server/wire/packet_handler.h"

namespace {

using dsserver::Bytes;

constexpr const char* kTree = R"({
  "settings": {"key_bits": 512, "lockout": {"attempts": 0}},
  "servers": [
    {"name": "FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "0000D501"},
    {"name": "FS2", "entry": "CN=FS2.OU=Sales.O=Org", "port": 2, "network": "0000D502"}],
  "partitions": [{"root": "O=Org", "server": "FS1", "policy": {"minimum_length": 3, "history": 1}},
                 {"root": "OU=Sales.O=Org", "server": "FS2"}],
  "users": [{"name": "CN=Admin.O=Org", "password": "secret"}]
})";

dsserver::verbs::DirectoryService* service() {
    static std::unique_ptr<dsserver::verbs::DirectoryService> s = [] {
        if (!dsserver::crypto::initialise()) std::abort();
        char pattern[] = "/tmp/dsserver-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        static const std::string dir = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        std::ofstream(dir + "/tree.json") << kTree;
        if (dsserver::admin::initCommand({dir + "/stores", dir + "/tree.json"}) != 0) std::abort();
        std::string error;
        auto store = dsserver::store::Store::open(dir + "/stores/FS1.db", error);
        if (!store) std::abort();
        store->database().exec("PRAGMA synchronous=OFF");  // speed: the fuzzer does not pull the plug
        auto made = dsserver::verbs::DirectoryService::open(std::move(store), error);
        if (!made) std::abort();
        return made;
    }();
    return s.get();
}

void le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

constexpr unsigned kPeers = 64;
constexpr std::size_t kBudget = 16 * 1024;

struct Peer {
    dsserver::wire::Peer address;
    std::uint16_t connection = 0xFFFF;
    std::uint8_t sequence = 1;
};

struct Session {
    dsserver::wire::PacketHandler handler{0, 1, *service(), kBudget};
    std::array<Peer, kPeers> peers;
    Peer* current = nullptr;
    dsserver::wire::Clock::time_point now = dsserver::wire::Clock::now();
    Bytes out = Bytes(dsserver::wire::kMaxReplyDatagram);

    Session() {
        for (unsigned i = 0; i < kPeers; ++i)
            peers[i].address = {i < kPeers / 2 ? 0x7F000001u : 0x7F000100u + i, static_cast<std::uint16_t>(5000 + i)};
        current = &peers[0];
    }
    std::size_t send(const Bytes& d) { return handler.handle(current->address, d, out, now); }
    void connect() {
        std::size_t n = send({0x11, 0x11, 0, 0xFF, 1, 0xFF});
        if (n < 8) std::abort();
        current->connection = out[6] == 0 ? static_cast<std::uint16_t>(out[3] | out[5] << 8) : 0xFFFF;
        current->sequence = 1;
    }
    void choose(std::span<const std::uint8_t> record) {
        current = &peers[record.empty() ? 0 : record[0] % kPeers];
        if (current->connection == 0xFFFF) connect();
    }
    std::size_t ncp(std::span<const std::uint8_t> body) {
        const std::uint16_t c = current->connection;
        Bytes d = {0x22, 0x22, current->sequence++, static_cast<std::uint8_t>(c), 1, static_cast<std::uint8_t>(c >> 8), 104};
        d.insert(d.end(), body.begin(), body.end());
        return send(d);
    }
    std::uint32_t replyHandle(std::size_t n) const {
        if (n < 16 || out[6] != 0) return 0xFFFFFFFF;
        return out[12] | out[13] << 8 | out[14] << 16 | std::uint32_t(out[15]) << 24;
    }
    // Sends the message's packets, at most `packets` of them; the handle the last answer gave.
    std::uint32_t sendPackets(const Bytes& m, std::size_t packets) {
        std::uint32_t handle = 0xFFFFFFFF;
        for (std::size_t at = 0, sent = 0; at < m.size() && sent < packets; at += 517, ++sent) {
            Bytes body = {2};
            le32(body, handle);
            body.insert(body.end(), m.begin() + static_cast<std::ptrdiff_t>(at),
                        m.begin() + static_cast<std::ptrdiff_t>(std::min(m.size(), at + 517)));
            handle = replyHandle(ncp(body));
            if (handle == 0xFFFFFFFF) break;
        }
        return handle;
    }
    static Bytes header(std::uint32_t size, std::span<const std::uint8_t> verb) {
        Bytes m;
        le32(m, 514);
        le32(m, size);
        le32(m, 0);
        m.insert(m.end(), verb.begin(), verb.begin() + 4);
        le32(m, 4096);
        return m;
    }
    void message(std::span<const std::uint8_t> verbAndData) {
        if (verbAndData.size() < 4) return;
        Bytes m = header(static_cast<std::uint32_t>(8 + verbAndData.size()), verbAndData);
        m.insert(m.end(), verbAndData.begin() + 4, verbAndData.end());
        std::uint32_t handle = sendPackets(m, m.size());
        for (int packets = 0; handle != 0xFFFFFFFF && packets < 200; ++packets) {
            Bytes body = {2};
            le32(body, handle);
            handle = replyHandle(ncp(body));
        }
    }
    void unfinished(std::span<const std::uint8_t> record) {
        if (record.size() < 7) return;
        std::uint32_t size = record[0] | record[1] << 8;
        Bytes m = header(size, record.subspan(2, 4));
        m.resize(std::max<std::size_t>(m.size(), size + 8) - 1, 0x5A);  // all but its last byte
        sendPackets(m, record[6] % 16);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Session s;
    s.connect();
    std::span<const std::uint8_t> in(data, size);
    while (in.size() >= 3) {
        std::uint8_t type = in[0];
        std::size_t length = std::min<std::size_t>(in[1] | in[2] << 8, in.size() - 3);
        auto record = in.subspan(3, length);
        in = in.subspan(3 + length);
        switch (type) {
            case 0: s.send(Bytes(record.begin(), record.end())); break;
            case 1: s.ncp(record); break;
            case 3: s.choose(record); break;
            case 4: s.unfinished(record); break;
            case 5: s.now += std::chrono::seconds(record.empty() ? 1 : record[0]); break;
            default: s.message(record); break;
        }
        if (s.handler.assemblingBytes() > kBudget + dsserver::wire::kMaxPacketData + 8 + 4096) std::abort();
    }
    return 0;
}
