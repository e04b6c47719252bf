// A real dsserver under a sender with no credentials: a flood of creates from many source addresses,
// connections that announce large messages and never finish them, requests that only cost a
// refusal, and datagrams the loop must count rather than lose.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/store/store.h"

namespace serverkit {
namespace {

void le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

sockaddr_in address(const Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    ::inet_pton(AF_INET, e.host.c_str(), &a.sin_addr);
    return a;
}

// Resident memory of a process, in kB.
long residentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:" && in >> value) return value;
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

// Creates from `count` source addresses 127.1.0.0 and up, paced by their answers so that the
// server's socket never overflows: what the server meets is every create.
unsigned floodCreates(const Endpoint& server, unsigned count) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1, buffer = 8 << 20;
    ::setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any);
    sockaddr_in to = address(server);
    const Bytes create = ncpHeader(0x1111, 0, 0xFFFF);
    unsigned answered = 0;
    constexpr unsigned kWindow = 256;
    for (unsigned sent = 0; sent < count;) {
        unsigned batch = std::min(kWindow, count - sent);
        for (unsigned i = 0; i < batch; ++i, ++sent) {
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            iovec v{const_cast<std::uint8_t*>(create.data()), create.size()};
            msghdr m{};
            m.msg_name = &to;
            m.msg_namelen = sizeof to;
            m.msg_iov = &v;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst.s_addr = htonl((127u << 24 | 1u << 16) + sent);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
            ::sendmsg(s, &m, 0);
        }
        for (unsigned got = 0; got < batch;) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            std::uint8_t reply[64];
            if (::recv(s, reply, sizeof reply, 0) >= 8) ++got, ++answered;
        }
    }
    ::close(s);
    return answered;
}

TEST(Flood, CreatesFromManySourcesLeaveANewClientAbleToConnectAndVerifyAtOnce) {
    ServerNetwork network(testTree());
    Endpoint fs1 = network.start("FS1");
    EXPECT_GT(floodCreates(fs1, 70000), 60000u);
    DirectoryClient client(fs1);
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);
}

// Connections of their own, each announcing a message and sending it packet by packet.
struct Announcers {
    std::vector<int> sockets;
    std::vector<std::uint16_t> connection;
    std::vector<std::uint32_t> handle;
    std::vector<std::uint8_t> refusal;  // the NCP completion of the last answer
    sockaddr_in to;

    Announcers(const Endpoint& server, unsigned count) : to(address(server)) {
        for (unsigned i = 0; i < count; ++i) {
            int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
            sockets.push_back(s);
        }
        connection.assign(count, 0xFFFF);
        handle.assign(count, 0xFFFFFFFF);
        refusal.assign(count, 0);
        round([&](unsigned) { return ncpHeader(0x1111, 0, 0xFFFF); });
        for (unsigned i = 0; i < count; ++i) handle[i] = 0xFFFFFFFF;
    }
    ~Announcers() {
        for (int s : sockets) ::close(s);
    }
    // One packet on every connection still going, then every answer.
    void round(const std::function<Bytes(unsigned)>& packet) {
        std::vector<bool> waiting(sockets.size(), false);
        for (unsigned i = 0; i < sockets.size(); ++i) {
            if (refusal[i] != 0) continue;
            Bytes d = packet(i);
            waiting[i] = ::send(sockets[i], d.data(), d.size(), 0) > 0;
        }
        for (unsigned i = 0; i < sockets.size(); ++i) {
            if (!waiting[i]) continue;
            pollfd p{sockets[i], POLLIN, 0};
            Bytes reply(1024);
            if (::poll(&p, 1, 5000) <= 0) {
                refusal[i] = 0xEE;  // no answer
                continue;
            }
            ssize_t n = ::recv(sockets[i], reply.data(), reply.size(), 0);
            if (n < 8) {
                refusal[i] = 0xEE;
                continue;
            }
            connection[i] = static_cast<std::uint16_t>(reply[3] | reply[5] << 8);
            refusal[i] = reply[6];
            if (n >= 16) handle[i] = get32(reply, 12);
        }
    }
    // Function 104 data under the connection's sequence number `sequence`.
    Bytes fragment(unsigned i, std::uint8_t sequence, const Bytes& data) const {
        Bytes d = ncpHeader(0x2222, sequence, connection[i]);
        d.push_back(104);
        d.push_back(2);
        le32(d, handle[i]);
        d.insert(d.end(), data.begin(), data.end());
        return d;
    }
    unsigned refused() const {
        return static_cast<unsigned>(std::count_if(refusal.begin(), refusal.end(), [](std::uint8_t r) { return r != 0; }));
    }
};

// The first packet of a message of verb `verb` announcing `size` bytes after the size field.
Bytes messageStart(std::uint32_t verb, std::uint32_t size) {
    Bytes m;
    le32(m, 514);
    le32(m, size);
    le32(m, 0);
    le32(m, verb);
    le32(m, 4096);
    m.resize(517, 0x5A);
    return m;
}

TEST(Assembly, TwoThousandConnectionsAnnouncing64KBGrowTheServerByLessThan64MB) {
    ServerNetwork network(testTree());
    Endpoint fs1 = network.start("FS1");
    Announcers a(fs1, 2000);
    ASSERT_EQ(a.refused(), 0u);
    const long before = residentKb(network.pid("FS1"));
    const Bytes first = messageStart(58, 65535), more(517, 0x5A);
    a.round([&](unsigned i) { return a.fragment(i, 1, first); });
    for (std::uint8_t sequence = 2; 517u * sequence < 65535 + 8 && a.refused() < 2000; ++sequence)
        a.round([&](unsigned i) { return a.fragment(i, sequence, more); });
    const long after = residentKb(network.pid("FS1"));
    EXPECT_LT(after - before, 64 * 1024) << before << " kB before, " << after << " kB after";
    EXPECT_EQ(a.refused(), 2000u) << "a message larger than its verb can need is refused";
    DirectoryClient client(fs1);
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);
}

TEST(Assembly, AnUnfinishedMessageExpiresAfterAFewSeconds) {
    ServerNetwork network(testTree());
    Endpoint fs1 = network.start("FS1");
    Announcers a(fs1, 1);
    a.round([&](unsigned i) { return a.fragment(i, 1, messageStart(58, 1500)); });
    ASSERT_EQ(a.refused(), 0u);
    std::this_thread::sleep_for(std::chrono::seconds(8));
    a.round([&](unsigned i) { return a.fragment(i, 2, Bytes(517, 0x5A)); });
    EXPECT_EQ(a.refusal[0], 0xFE) << "the continuation of an expired message";
}

// A user's exchange on one connection, step by step.
struct Exchange {
    DirectoryClient client;
    NcpClient* c = nullptr;
    std::uint32_t entry = 0;
    PublicKey key;
    Login login;

    Exchange(const Endpoint& server, const std::string& name) : client(server) {
        auto [holder, user] = client.resolve(name);
        c = holder;
        entry = user.entryId;
        key = *client.serverKey(*c).key;
        login = client.beginLogin(*c, entry);
    }
    Bytes privateKey(const Bytes& hash) {
        Bytes nonce, pad, encrypted;
        auto reply = c->request(58, client.finishRequest(entry, key, hash, login.challenge, nonce, pad, encrypted));
        return client.readFinish(reply, hash, nonce, pad, encrypted).privateKey;
    }
};

TEST(EmptyPassword, IsRefusedAsTooShortByTheServerAndByUserAdd) {
    ServerNetwork network(testTree());
    Endpoint fs1 = network.start("FS1");
    Exchange x(fs1, "CN=Pat.O=Org");
    Bytes old = passwordHash(x.login.hashId, "pat-pass"), empty = passwordHash(x.login.hashId, "");
    Bytes key = x.privateKey(old);
    ASSERT_FALSE(key.empty());
    auto reply = x.c->request(55, x.client.changeRequest(x.entry, x.key, x.login.challenge, old, 8, empty,
                                                         secretKeyEncrypt(empty, key)));
    EXPECT_EQ(reply.code, DSS_PASSWORD_TOO_SHORT) << "the empty password declared as 8 characters";
    DirectoryClient after(fs1);
    EXPECT_EQ(after.verifyPassword("CN=Pat.O=Org", ""), DSS_FAILED_PROOF);
    EXPECT_EQ(after.verifyPassword("CN=Pat.O=Org", "pat-pass"), 0);

    std::string output;
    const std::string stores = network.dir() + "/stores";
    EXPECT_EQ(network.run({"user", stores, "add", "CN=Nil.O=Org", "--min-length", "4"}, "\n", output), 1);
    EXPECT_NE(output.find("shorter than"), std::string::npos) << output;
    EXPECT_EQ(network.run({"user", stores, "show", "CN=Nil.O=Org"}, "", output), 1) << output;
    EXPECT_EQ(network.run({"user", stores, "add", "CN=Open.O=Org"}, "\n", output), 0) << "no minimum length: " << output;
}

TEST(Audit, RefusalsThatCostNoAccountWorkAreCountedNotWritten) {
    ServerNetwork network(testTree());
    network.keepLogs();
    Endpoint fs1 = network.start("FS1");
    Exchange x(fs1, "CN=Admin.O=Org");
    Bytes verify = x.client.verifyRequest(x.entry, x.key, passwordHash(x.login.hashId, "secret"), x.login.challenge);
    NcpClient fresh(fs1);
    ASSERT_TRUE(fresh.connect());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(fresh.request(56, verify).code, DSS_NO_CHALLENGE);
    EXPECT_EQ(x.c->request(56, verify).code, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(x.c->request(56, verify).code, DSS_CHALLENGE_USED);
    network.stop("FS1");

    std::string output;
    ASSERT_EQ(network.run({"user", network.dir() + "/stores", "audit", "--limit", "1000"}, "", output), 0);
    EXPECT_EQ(output.find("-704"), std::string::npos) << output;
    EXPECT_EQ(output.find("-705"), std::string::npos) << output;
    const std::string log = network.log("FS1");
    EXPECT_NE(log.find("20 no challenge (-704)"), std::string::npos) << log;
    EXPECT_NE(log.find("5 challenge used (-705)"), std::string::npos) << log;
}

TEST(Audit, PruneRemovesRowsOlderThanTheRetentionAndKeepsTheRest) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores";
    {
        std::string error;
        auto s = dsserver::store::Store::open(stores + "/FS1.db", error);
        ASSERT_TRUE(s) << error;
        const std::int64_t now = std::time(nullptr), day = 86400;
        for (int i = 0; i < 300; ++i) s->audit({now - 40 * day, 1, "127.0.0.1:1", 56, -669, "old"});
        s->audit({now - 10 * day, 1, "127.0.0.1:1", 56, -669, "recent"});
    }
    std::string output;
    ASSERT_EQ(network.run({"user", stores, "prune-audit", "--days", "30"}, "", output), 0) << output;
    EXPECT_NE(output.find("300"), std::string::npos) << output;
    ASSERT_EQ(network.run({"user", stores, "audit", "--limit", "1000"}, "", output), 0);
    EXPECT_EQ(output.find(" old"), std::string::npos) << output;
    EXPECT_NE(output.find("recent"), std::string::npos) << output;
    EXPECT_NE(network.run({"user", stores, "prune-audit", "--days", "x"}, "", output), 0);
}

TEST(ReceiveLoop, CountsEveryKindOfDatagramItDropsAndLogsThemAtStop) {
    ServerNetwork network(testTree());
    network.keepLogs();
    Endpoint fs1 = network.start("FS1", 1);
    NcpClient c(fs1, std::chrono::milliseconds(300));
    EXPECT_FALSE(c.raw(Bytes(1500, 0x22)).has_value());  // longer than any NCP packet
    EXPECT_FALSE(c.raw(Bytes{0x22, 0x22, 1}).has_value());
    EXPECT_FALSE(c.raw(ncpHeader(0x7777, 1, 1)).has_value());
    EXPECT_TRUE(c.raw(ncpHeader(0x2222, 1, 0x4321)).has_value());  // a connection nobody was given
    network.stop("FS1");
    const std::string log = network.log("FS1");
    for (const char* kind : {"1 truncated", "1 too short", "1 unknown type", "1 unknown connection", "0 receive errors",
                             "0 send failures", "0 from port 0"})
        EXPECT_NE(log.find(kind), std::string::npos) << kind << " in " << log;
}

}  // namespace
}  // namespace serverkit
