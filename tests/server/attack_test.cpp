// A real dsserver under a sender with no credentials: a flood of creates from many source addresses,
// connections that announce large messages and never finish them, requests that only cost a
// refusal, and datagrams the loop must count rather than lose.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

#include "dscodes.h"
#include "kit/attacker.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/store/store.h"

namespace serverkit {
namespace {

// The tests run dsserver through ServerNetwork, press it with costly or refused requests, and
// judge it by reply codes, resident memory, audit rows and its log. After the load, a
// DirectoryClient often verifies a password, to show what an ordinary user still gets. Tests that
// need an old audit write rows straight into the store file before the command or server under
// test runs. The Lockout tests share FullDisk, which starts the server and then makes its file
// writes fail and succeed again by changing a limit on the running process. There fill() has to
// come before empty(), and the ServerNetwork has to outlive the FullDisk.
TEST(Flood, CreatesFromManySourcesLeaveANewClientAbleToConnectAndVerifyAtOnce) {
    ServerNetwork network(testTree());
    Endpoint fs1 = network.start("FS1");
    EXPECT_GT(floodCreates(fs1, 70000).answered, 60000u);
    DirectoryClient client(fs1);
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);
}

TEST(Assembly, TwoThousandConnectionsAnnouncing64KBGrowTheServerByLessThan64MB) {
    ServerNetwork network(testTree());
    Endpoint fs1 = network.start("FS1");
    Announcers a(fs1, 2000);
    // Nothing may be refused before the announcements, so that the 2000 refusals counted further
    // down come from the announcements alone.
    ASSERT_EQ(a.refused(), 0u);
    const long before = residentKb(network.pid("FS1"));
    // Were each announced size reserved and filled, 2000 times 65535 bytes would come to about
    // 128000 kB, nearly twice the 65536 kB allowed below.
    a.announceAllButLast(58, 65535);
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
    // The first fragment announces 1500 bytes and brings only a part of them, so the server has to
    // hold the message and wait. That it is not refused shows that the later refusal is about time
    // and not about size.
    a.round([&](unsigned i) { return a.fragment(i, 1, messageStart(58, 1500)); });
    ASSERT_EQ(a.refused(), 0u);
    // The pause has to be longer than the time the server keeps an unfinished message, or the
    // second fragment would simply continue it.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    a.round([&](unsigned i) { return a.fragment(i, 2, Bytes(517, 0x5A)); });
    EXPECT_EQ(a.refusal[0], 0xFE) << "the continuation of an expired message";
}

TEST(EmptyPassword, IsRefusedAsTooShortByTheServerAndByUserAdd) {
    ServerNetwork network(testTree());
    Endpoint fs1 = network.start("FS1");
    UserSession x(fs1, "CN=Pat.O=Org");
    // Both hashes use the hash ID the server gave for this login, so the empty password is hashed
    // just as a real client would hash it.
    Bytes old = passwordHash(x.login.hashId, "pat-pass"), empty = passwordHash(x.login.hashId, "");
    Bytes key = x.privateKey(old);
    ASSERT_FALSE(key.empty());
    // The length and the hash travel as separate values, so a sender can declare 8 characters and
    // still send the hash of the empty password. The refusal therefore cannot rest on the declared
    // length.
    auto reply = x.c->request(55, x.client.changeRequest(x.entry, x.key, x.login.challenge, old, 8, empty,
                                                         secretKeyEncrypt(empty, key)));
    EXPECT_EQ(reply.code, DSS_PASSWORD_TOO_SHORT) << "the empty password declared as 8 characters";
    DirectoryClient after(fs1);
    // The refused change must leave the old password in force: the empty one fails its proof and
    // pat-pass still verifies.
    EXPECT_EQ(after.verifyPassword("CN=Pat.O=Org", ""), DSS_FAILED_PROOF);
    EXPECT_EQ(after.verifyPassword("CN=Pat.O=Org", "pat-pass"), 0);

    std::string output;
    const std::string stores = network.dir() + "/stores";
    // The two line ends are the empty password and its repetition, so the two entries agree and
    // the minimum length of 4 is what refuses them.
    EXPECT_EQ(network.run({"user", stores, "add", "CN=Nil.O=Org", "--min-length", "4"}, "\n\n", output), 1);
    EXPECT_NE(output.find("shorter than"), std::string::npos) << output;
    // Status 1 from show tells that the refused add left no entry behind.
    EXPECT_EQ(network.run({"user", stores, "show", "CN=Nil.O=Org"}, "", output), 1) << output;
    EXPECT_EQ(network.run({"user", stores, "add", "CN=Open.O=Org"}, "\n\n", output), 0) << "no minimum length: " << output;
}

TEST(Audit, RefusalsThatCostNoAccountWorkAreCountedNotWritten) {
    ServerNetwork network(testTree());
    network.keepLogs();
    Endpoint fs1 = network.start("FS1");
    UserSession x(fs1, "CN=Admin.O=Org");
    // One request is built once and sent again and again. It carries a correct proof for the
    // challenge of x, so the refusals below are about the challenge and not about the password.
    Bytes verify = x.client.verifyRequest(x.entry, x.key, passwordHash(x.login.hashId, "secret"), x.login.challenge);
    NcpClient fresh(fs1);
    ASSERT_TRUE(fresh.connect());
    // This connection never began a login, so it has no challenge that the proof could answer.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(fresh.request(56, verify).code, DSS_NO_CHALLENGE);
    // The first use succeeds and spends the challenge, which makes the five repeats below refusals
    // of another kind.
    EXPECT_EQ(x.c->request(56, verify).code, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(x.c->request(56, verify).code, DSS_CHALLENGE_USED);
    network.stop("FS1");

    std::string output;
    // The high limit keeps the 26 requests above from pushing a row out of the listing, which
    // would make the two searches below pass for the wrong reason.
    ASSERT_EQ(network.run({"user", network.dir() + "/stores", "audit", "--limit", "1000"}, "", output), 0);
    EXPECT_EQ(output.find("-704"), std::string::npos) << output;
    EXPECT_EQ(output.find("-705"), std::string::npos) << output;
    // The log shows a code as 16 bits in hexadecimal: -704 is 65536 - 704 = 64832, or FD40, and
    // -705 is FD3F. The numbers before them are the 20 and 5 refusals sent above.
    const std::string log = network.log("FS1");
    EXPECT_NE(log.find("20 FD40"), std::string::npos) << log;  // counted by code
    EXPECT_NE(log.find("5 FD3F"), std::string::npos) << log;
}

TEST(Audit, PruneRemovesRowsOlderThanTheRetentionAndKeepsTheRest) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores";
    {
        std::string error;
        // The block closes this handle on the store before the command opens the same file.
        auto s = dsserver::store::Store::open(stores + "/FS1.db", error);
        ASSERT_TRUE(s) << error;
        const std::int64_t now = std::time(nullptr), day = 86400;
        // With 30 days kept, rows 40 days old fall outside and the one 10 days old stays. The 300
        // rows also give a number to look for in the command's output.
        for (int i = 0; i < 300; ++i) s->audit({now - 40 * day, 1, "127.0.0.1:1", 56, -669, "old"});
        s->audit({now - 10 * day, 1, "127.0.0.1:1", 56, -669, "recent"});
    }
    std::string output;
    ASSERT_EQ(network.run({"user", stores, "prune-audit", "--days", "30"}, "", output), 0) << output;
    EXPECT_NE(output.find("300"), std::string::npos) << output;
    ASSERT_EQ(network.run({"user", stores, "audit", "--limit", "1000"}, "", output), 0);
    // The space in front keeps a longer word that ends in these letters from matching.
    EXPECT_EQ(output.find(" old"), std::string::npos) << output;
    EXPECT_NE(output.find("recent"), std::string::npos) << output;
    // A number of days that cannot be read has to fail the command.
    EXPECT_NE(network.run({"user", stores, "prune-audit", "--days", "x"}, "", output), 0);
}

// The server gets no retention option here, so its default applies. The test pins it between 80
// and 100 days: the older row must go and the younger one must stay.
TEST(Audit, TheServerKeepsTheAuditWithinItsRetentionFromItsStart) {
    ServerNetwork network(testTree());
    const std::string path = network.dir() + "/stores/FS1.db";
    const std::int64_t now = std::time(nullptr), day = 86400;
    std::string error;
    {
        auto s = dsserver::store::Store::open(path, error);
        ASSERT_TRUE(s) << error;
        s->audit({now - 100 * day, 1, "127.0.0.1:1", 56, -669, "old"});
        s->audit({now - 80 * day, 1, "127.0.0.1:1", 56, -669, "recent"});
    }
    network.start("FS1");
    // The store is opened a second time beside the running server, to watch the rows from outside.
    auto s = dsserver::store::Store::open(path, error);
    ASSERT_TRUE(s) << error;
    // The pruning runs in the server's own time, so the test polls for up to 200 times 50 ms, or
    // 10 seconds, and stops as soon as one row is left.
    for (int i = 0; i < 200 && s->auditLog(std::nullopt, 10).size() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto rows = s->auditLog(std::nullopt, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].note, "recent");
}

// A UDP datagram whose source port is 0, which no answer could reach (a raw socket forges it).
bool sendFromPortZero(const Endpoint& server, const Bytes& payload) {
    // With a raw socket for UDP the kernel adds the IP header only, and the UDP header is taken
    // from the buffer. That is what lets the source port be 0. Opening one takes a privilege, and
    // without it the function returns false and sends nothing.
    int s = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) return false;
    // The UDP header is 8 bytes: source port, destination port, length and checksum, two bytes
    // each. A checksum of 0 means none in UDP over IPv4.
    Bytes datagram(8 + payload.size(), 0);  // source port 0, and no checksum
    // The port goes in network order, high byte first: 40000 is 0x9C40, so byte 2 is 9C and byte 3
    // is 40.
    datagram[2] = static_cast<std::uint8_t>(server.port >> 8);
    datagram[3] = static_cast<std::uint8_t>(server.port);
    // Only the low byte of the length is set and byte 4 stays 0, so header and payload together
    // must stay under 256 bytes, which leaves at most 247 for the payload.
    datagram[5] = static_cast<std::uint8_t>(datagram.size());
    std::copy(payload.begin(), payload.end(), datagram.begin() + 8);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, server.host.c_str(), &to.sin_addr);
    // The address needs no port, since the header in the buffer already names it. A short send
    // counts as not sent.
    bool sent = ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(datagram.size());
    ::close(s);
    return sent;
}

TEST(ReceiveLoop, CountsEveryKindOfDatagramItDropsAndLogsThemAtStop) {
    ServerNetwork network(testTree());
    network.keepLogs();
    Endpoint fs1 = network.start("FS1", 1);
    // The three datagrams that are dropped without a reply each cost the full wait, so the wait is
    // kept short.
    NcpClient c(fs1, std::chrono::milliseconds(300));
    EXPECT_FALSE(c.raw(Bytes(1500, 0x22)).has_value());  // longer than any NCP packet
    EXPECT_FALSE(c.raw(Bytes{0x22, 0x22, 1}).has_value());
    EXPECT_FALSE(c.raw(ncpHeader(0x7777, 1, 1)).has_value());
    // This one is answered and still counted: the sender learns that the connection is unknown,
    // and the log gets its number as well.
    EXPECT_TRUE(c.raw(ncpHeader(0x2222, 1, 0x4321)).has_value());  // a connection nobody was given
    const bool forged = sendFromPortZero(fs1, ncpHeader(0x1111, 0, 0xFFFF));  // without CAP_NET_RAW: none
    if (!forged) std::fprintf(stderr, "no raw socket here: the datagram from port 0 is not tried\n");
    NcpClient after(fs1);
    EXPECT_TRUE(after.connect());  // the datagram before it has been read
    network.stop("FS1");
    const std::string log = network.log("FS1");
    // Each counter has to show exactly the datagrams sent above, and the two error counters have
    // to show 0. The count for port 0 depends on whether the raw socket could be opened, so the
    // expected text is chosen at run time.
    for (const char* kind : {"1 truncated", "1 too short", "1 unknown type", "1 unknown connection", "0 receive errors",
                             "0 send failures", forged ? "1 from port 0" : "0 from port 0"})
        EXPECT_NE(log.find(kind), std::string::npos) << kind << " in " << log;
}

TEST(Lockout, SixtyWrongVerifiesAtOnceCheckNoMoreProofsThanTheAttemptsAllowed) {
    ServerNetwork network(testTree(60, 5));
    Endpoint fs1 = network.start("FS1", 8);
    // Eight workers take the 60 guesses side by side. If the attempts were compared with the limit
    // before being counted, several guesses could pass on the same count. Here 5 are checked and
    // the other 55 are refused as locked, which makes 60 with none left over.
    GuessResult r = guessAtOnce(fs1, "CN=Admin.O=Org", 60);
    EXPECT_EQ(r.checked, 5u);
    EXPECT_EQ(r.locked, 55u);
    EXPECT_EQ(r.other, 0u);
    DirectoryClient after(fs1);
    // Even the right password is refused now, so a reply does not tell a guesser that it was
    // right.
    EXPECT_EQ(after.verifyPassword("CN=Admin.O=Org", "secret"), DSS_ACCOUNT_LOCKED);
}

// The store's files cannot grow: every write the server makes to a file fails (its log goes through
// a pipe, so it still arrives). Reads go on.
class FullDisk {
public:
    // An ignored signal stays ignored across exec, so the trap set in bash still holds in
    // dsserver. The first argument after the script is its $0, the log path, to which cat appends
    // what comes through the pipe. The last exec replaces bash by dsserver in the same process, so
    // pid("FS1") is the server itself and the limit set later does not touch cat.
    explicit FullDisk(ServerNetwork& network) : network_(network) {
        // Ignored, a write past the limit fails with EFBIG instead of ending the process.
        endpoint_ = network.startCommand(
            "FS1", {"/bin/bash", "-c", "trap '' XFSZ; exec 2> >(exec cat >> \"$0\"); exec \"$@\"",
                    network.logPath("FS1"), dsserverPath(), "serve", network.dir() + "/stores", "FS1", "--host",
                    "127.0.0.1", "--port", "0", "--workers", "4"});
    }
    const Endpoint& endpoint() const { return endpoint_; }
    // The soft limit only: the hard one stays, so that the limit can be lifted again.
    bool fill() {
        // The present limits are saved first, because empty() puts back exactly these. A second
        // fill() without an empty() between them would save the limit of 0 instead.
        if (::prlimit(network_.pid("FS1"), RLIMIT_FSIZE, nullptr, &was_) != 0) return false;
        // With a soft limit of 0 no file can be written past its first byte. Sockets and pipes are
        // not files in this sense, so replies and the log still get out.
        rlimit none{0, was_.rlim_max};
        return ::prlimit(network_.pid("FS1"), RLIMIT_FSIZE, &none, nullptr) == 0;
    }
    // Call it only after fill(). Until then was_ is all zeros, and setting that would lower the
    // hard limit to 0 too.
    bool empty() { return ::prlimit(network_.pid("FS1"), RLIMIT_FSIZE, &was_, nullptr) == 0; }
    // The server's log once it holds `text`, or as it is after 20 seconds: the copier writes it
    // behind the server.
    std::string logWith(const std::string& text) const {
        std::string log = network_.log("FS1");
        for (int i = 0; i < 200 && log.find(text) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            log = network_.log("FS1");
        }
        // The log is returned even when the text never came, so callers search it again and print
        // it on failure.
        return log;
    }

private:
    // Held by reference for the pid and the log, so the network must be declared before the
    // FullDisk.
    ServerNetwork& network_;
    Endpoint endpoint_;
    rlimit was_{};
};

TEST(Lockout, WrongGuessesCountAndLockWhileTheStoreCannotRecordThem) {
    ServerNetwork network(testTree(60, 3));
    FullDisk disk(network);
    ASSERT_TRUE(disk.fill());
    DirectoryClient c(disk.endpoint());
    // The reply is a store failure and not a failed proof, since the server could not write the
    // refusal down. The guess still has to count, or a full disk would give unlimited guesses.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "guess"), DSS_STORE_FAILURE) << "guess " << i;
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "guess"), DSS_ACCOUNT_LOCKED);
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "secret"), DSS_ACCOUNT_LOCKED);
    // The lock held in memory has to stop guesses that arrive together as well as those one after
    // another.
    EXPECT_EQ(guessAtOnce(disk.endpoint(), "CN=Admin.O=Org", 20).locked, 20u);
    EXPECT_EQ(c.verifyPassword("CN=Pat.O=Org", "pat-pass"), 0) << "another account is not locked";
    ASSERT_TRUE(disk.empty());
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "secret"), DSS_ACCOUNT_LOCKED) << "the lock outlives the full disk";
    const std::string log = disk.logWith("counted in memory only");
    EXPECT_NE(log.find("store failure on verb 56"), std::string::npos) << log;
    EXPECT_NE(log.find("counted in memory only"), std::string::npos) << log;
}

TEST(Lockout, EachProofVerbCountsAWrongPasswordTheStoreCannotRecord) {
    ServerNetwork network(testTree(60, 3));
    FullDisk disk(network);
    ASSERT_TRUE(disk.fill());
    // The session begins its login before any guess was made, while the account is still open.
    UserSession x(disk.endpoint(), "CN=Admin.O=Org");
    const Bytes right = passwordHash(x.login.hashId, "secret"), wrong = passwordHash(x.login.hashId, "guess");
    const Bytes key = x.privateKey(right);  // no count to clear: nothing written
    ASSERT_FALSE(key.empty());
    const Bytes next = passwordHash(x.login.hashId, "next-pass");
    EXPECT_EQ(x.c->request(55, x.client.changeRequest(x.entry, x.key, x.login.challenge, wrong, 9, next,
                                                      secretKeyEncrypt(next, key)))
                  .code,
              DSS_STORE_FAILURE)
        << "change under a wrong old password";
    // The next proof needs a challenge of its own, so the login is begun again before each of the
    // two other verbs.
    x.begin();
    Bytes nonce, pad, encrypted;
    EXPECT_EQ(x.c->request(58, x.client.finishRequest(x.entry, x.key, wrong, x.login.challenge, nonce, pad, encrypted)).code,
              DSS_STORE_FAILURE)
        << "finish login under a wrong password";
    x.begin();
    EXPECT_EQ(x.c->request(56, x.client.verifyRequest(x.entry, x.key, wrong, x.login.challenge)).code, DSS_STORE_FAILURE)
        << "verify under a wrong password";
    DirectoryClient c(disk.endpoint());
    // The limit is 3 and each verb added one. Had any of them not counted, the right password
    // would be accepted here.
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "secret"), DSS_ACCOUNT_LOCKED) << "three refused proofs, one of each verb";
}

TEST(Lockout, FailuresCountedInMemoryAddToTheStoresOnceItRecordsAgain) {
    ServerNetwork network(testTree(60, 3));
    FullDisk disk(network);
    DirectoryClient c(disk.endpoint());
    ASSERT_TRUE(disk.fill());
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "guess"), DSS_STORE_FAILURE);
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "guess"), DSS_STORE_FAILURE);
    ASSERT_TRUE(disk.empty());
    // Two failures are in memory and this third one is written. Counted together they reach the
    // limit of 3; were the two forgotten, the count would be 1 and the right password below would
    // pass.
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "guess"), DSS_FAILED_PROOF) << "recorded: the third";
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "secret"), DSS_ACCOUNT_LOCKED);
}

TEST(Lockout, ARightPasswordWhoseOutcomeCannotBeRecordedIsRefusedAndLogged) {
    ServerNetwork network(testTree(60, 3));
    FullDisk disk(network);
    DirectoryClient c(disk.endpoint());
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "guess"), DSS_FAILED_PROOF);  // recorded: the count is 1
    ASSERT_TRUE(disk.fill());
    // Success has to set the count of 1 back to 0, which is a write. As that write fails, the
    // login is refused although the proof was right.
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "secret"), DSS_STORE_FAILURE) << "the count cannot be cleared";
    EXPECT_EQ(c.verifyPassword("CN=Pat.O=Org", "pat-pass"), 0) << "no count to clear: nothing to write";
    ASSERT_TRUE(disk.empty());
    // The same password passes once the write can be done, so the refusal above did not lock the
    // account.
    EXPECT_EQ(c.verifyPassword("CN=Admin.O=Org", "secret"), 0);
    const std::string log = disk.logWith("store failure on verb 56");
    EXPECT_NE(log.find("store failure on verb 56"), std::string::npos) << log;
}

}  // namespace
}  // namespace serverkit
