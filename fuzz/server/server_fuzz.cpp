// The server's request handling under arbitrary input, over a real store in a temporary folder. An
// input is a list of records, each a type byte, a 16-bit length and that many bytes:
//   0  a datagram as it is
//   1  function 104 data under the input's connection and its next sequence number
//   2  a directory message (verb, then verb data) cut into fragments as a workstation cuts it, and its
//      whole reply fetched
// Every input starts with a fresh service connection.
#include <unistd.h>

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

struct Session {
    dsserver::wire::PacketHandler handler{0, 1, *service()};
    dsserver::wire::Peer peer{0x7F000001, 5000};
    std::uint16_t connection = 0;
    std::uint8_t sequence = 1;
    Bytes out = Bytes(dsserver::wire::kMaxReplyDatagram);

    std::size_t send(const Bytes& d) { return handler.handle(peer, d, out, dsserver::wire::Clock::now()); }
    std::size_t ncp(std::span<const std::uint8_t> body) {
        Bytes d = {0x22, 0x22, sequence++, static_cast<std::uint8_t>(connection), 1, static_cast<std::uint8_t>(connection >> 8),
                   104};
        d.insert(d.end(), body.begin(), body.end());
        return send(d);
    }
    std::uint32_t replyHandle(std::size_t n) const {
        if (n < 16 || out[6] != 0) return 0xFFFFFFFF;
        return out[12] | out[13] << 8 | out[14] << 16 | std::uint32_t(out[15]) << 24;
    }
    void message(std::span<const std::uint8_t> verbAndData) {
        if (verbAndData.size() < 4) return;
        Bytes m;
        le32(m, 514);
        le32(m, static_cast<std::uint32_t>(8 + verbAndData.size()));
        le32(m, 0);
        m.insert(m.end(), verbAndData.begin(), verbAndData.begin() + 4);
        le32(m, 4096);
        m.insert(m.end(), verbAndData.begin() + 4, verbAndData.end());
        std::uint32_t handle = 0xFFFFFFFF;
        std::size_t n = 0;
        for (std::size_t at = 0; at < m.size(); at += 517) {
            Bytes body = {2};
            le32(body, handle);
            body.insert(body.end(), m.begin() + static_cast<std::ptrdiff_t>(at),
                        m.begin() + static_cast<std::ptrdiff_t>(std::min(m.size(), at + 517)));
            n = ncp(body);
            handle = replyHandle(n);
            if (handle == 0xFFFFFFFF && at + 517 < m.size()) return;
        }
        for (int packets = 0; handle != 0xFFFFFFFF && packets < 200; ++packets) {
            Bytes body = {2};
            le32(body, handle);
            handle = replyHandle(ncp(body));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Session s;
    std::size_t n = s.send({0x11, 0x11, 0, 0xFF, 1, 0xFF});
    if (n < 8) std::abort();
    s.connection = static_cast<std::uint16_t>(s.out[3] | s.out[5] << 8);
    std::span<const std::uint8_t> in(data, size);
    while (in.size() >= 3) {
        std::uint8_t type = in[0];
        std::size_t length = std::min<std::size_t>(in[1] | in[2] << 8, in.size() - 3);
        auto record = in.subspan(3, length);
        in = in.subspan(3 + length);
        if (type == 0) s.send(Bytes(record.begin(), record.end()));
        else if (type == 1) s.ncp(record);
        else s.message(record);
    }
    return 0;
}
