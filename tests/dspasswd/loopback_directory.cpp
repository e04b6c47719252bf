/*
 * Joins a real UDP socket to a login server that runs inside the test process. One thread takes
 * each datagram from the socket, hands it to the in-process transport and sends the replies back
 * to the peer it came from. That thread and the test's own calls share the server and the settings
 * for forced or withheld answers, so both sides hold mutex_ while they use them.
 */
#include "dspasswd/loopback_directory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/requester/transport.h"

namespace dspasswdtest {
namespace {

using platform::requester::networkTransport;

constexpr uint32_t kNetwork = 0x0000D501;
constexpr int kPollMs = 20;
constexpr std::size_t kLargestDatagram = 65536;

}  // namespace

LoopbackDirectory::LoopbackDirectory(const std::string& password) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The port was left at zero, so the system chose a free one; it has to be read back before the
    // address can be made from it.
    socklen_t length = sizeof a;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &length);
    address_ = platform::requester::ipxForUdp(kNetwork, INADDR_LOOPBACK, ntohs(a.sin_port));

    // Static, so both keys are made once per process and serve each later directory as well.
    static const authtest::OracleKey serverKey = authtest::oracleKey(512, 65537);
    static const authtest::Bytes userKey = authtest::privateKeyBlob(authtest::oracleKey(512, 3));
    wire_ = std::make_unique<dstest::ScriptedDirectoryServer>(address_);
    server_ = std::make_unique<authtest::LoginServer>(*wire_, u"CN=DS1.O=Org", 0x101, serverKey);
    server_->addUser(kUser, kUserEntry, kHashId, password, userKey);
    // The order matters: a refusal is first turned into kFailedProof, then a forced code replaces
    // whatever stands. No lock is taken here, as carry() holds mutex_ around its transport calls.
    server_->onAnswer = [this](uint32_t verb, authtest::LoginServer::Answer& answer) {
        if (answer.completion == authtest::kRefused) answer.completion = kFailedProof;
        if (auto f = forced_.find(verb); f != forced_.end()) answer.completion = f->second;
        if (verb == silentAfter_) silent_ = true;
    };
    // Started last, because carry() uses the socket, the address and the servers set up above.
    thread_ = std::thread([this] { carry(); });
}

LoopbackDirectory::~LoopbackDirectory() {
    // The thread must have ended before the socket is closed, since it polls that descriptor. When
    // idle it notices the flag within about 20 ms, the poll timeout.
    stop_ = true;
    thread_.join();
    ::close(socket_);
}

void LoopbackDirectory::carry() {
    std::vector<uint8_t> datagram(kLargestDatagram);
    while (!stop_) {
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ssize_t n = ::recvfrom(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (n <= 0) continue;
        // Locked only once a datagram is in hand, so an idle server does not hold up the test's
        // calls.
        std::lock_guard lock(mutex_);
        networkTransport().send(address_, std::span(datagram.data(), static_cast<std::size_t>(n)));
        // One datagram may bring several replies, so the queue is drained. When silent, replies
        // are still taken off it but dropped, including the one to the verb that brought the
        // silence.
        while (auto reply = networkTransport().receive(address_, platform::requester::Deadline{}))
            if (!silent_) ::sendto(socket_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
}

// f must not call passwordIs(), verbs() or another method that locks: mutex_ is not recursive.
void LoopbackDirectory::withServer(const std::function<void(authtest::LoginServer&)>& f) {
    std::lock_guard lock(mutex_);
    f(*server_);
}

bool LoopbackDirectory::passwordIs(const std::string& password) {
    bool is = false;
    withServer([&](authtest::LoginServer& s) { is = s.passwordIs(kUser, password); });
    return is;
}

int LoopbackDirectory::changes() {
    int n = 0;
    withServer([&](authtest::LoginServer& s) { n = s.user(kUser).changes; });
    return n;
}

std::vector<uint32_t> LoopbackDirectory::verbs() {
    std::vector<uint32_t> v;
    withServer([&](authtest::LoginServer& s) { v = s.verbs(); });
    return v;
}

void LoopbackDirectory::answerWith(uint32_t verb, int32_t completion) {
    std::lock_guard lock(mutex_);
    if (completion == 0) forced_.erase(verb);
    else forced_[verb] = completion;
}

void LoopbackDirectory::silentAfter(uint32_t verb) {
    std::lock_guard lock(mutex_);
    silentAfter_ = verb;
}

}  // namespace dspasswdtest
