// "Any free port" must be a port of the server's own: the kernel hands a socket that shares its port a
// port that other processes' shared sockets may hold already, and the two servers would then split
// each other's clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "server/wire/udp_server.h"

namespace {

// A socket as another server's worker holds its port: shared, on loopback, at a port the kernel chose.
int sharedSocket(std::uint16_t& port) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (s < 0 || ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        if (s >= 0) ::close(s);
        return -1;
    }
    port = ntohs(at.sin_port);
    return s;
}

TEST(AnyFreePort, IsNeverOneThatAnotherServersSharedSocketsHold) {
    std::vector<int> others;
    std::set<std::uint16_t> held;
    for (int i = 0; i < 800; ++i) {  // well within the usual 1024 descriptors
        std::uint16_t port = 0;
        int s = sharedSocket(port);
        ASSERT_GE(s, 0);
        others.push_back(s);
        held.insert(port);
    }
    for (int i = 0; i < 300; ++i) {
        std::string error;
        auto server = dsserver::wire::UdpServer::bind("127.0.0.1", 0, 2, error);
        ASSERT_TRUE(server) << error;
        EXPECT_EQ(held.count(server->port()), 0u) << "port " << server->port() << " is another server's";
    }
    for (int s : others) ::close(s);
}

}  // namespace
