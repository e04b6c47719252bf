/*
 * Opens a TCP connection to an LDAP server on loopback and sends simple binds over it, one
 * outstanding at a time. simpleBind writes a request, and readMessage gathers received bytes in
 * pending_ until one whole message is there. The same code serves plain threads, where the
 * socket's timeouts limit a wait, and fibers, where the wait is handed to the fiber support. After
 * a bind that returns nothing, the stream may hold a partial or late answer.
 */
#include "bench/compare/ldap_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "bench/compare/ldap_message.h"
#include "support/fiber_clients.h"

namespace compare {
namespace {

constexpr timeval kAnswerTimeout{5, 0};  // a server that stops answering ends the run, not hangs it
constexpr std::chrono::milliseconds kAnswerWait{5000};  // the same, for a connection run as a fiber
constexpr std::size_t kReadChunk = 4096;

}  // namespace

std::unique_ptr<LdapConnection> LdapConnection::open(uint16_t port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("no socket: ") + std::strerror(errno);
        return nullptr;
    }
    // TCP_NODELAY sends a small request at once instead of holding it back for an earlier
    // acknowledgement, which would distort the timings.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerTimeout, sizeof kAnswerTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kAnswerTimeout, sizeof kAnswerTimeout);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<LdapConnection>(new LdapConnection(fd));
}

LdapConnection::~LdapConnection() { ::close(fd_); }

std::optional<int> LdapConnection::simpleBind(std::string_view dn, std::string_view password) {
    // Each bind takes a new id, so an answer left over from an earlier bind fails the comparison
    // below instead of being counted for this one.
    int32_t id = nextId_++;
    std::vector<uint8_t> request = ldap::bindRequest(id, dn, password);
    std::size_t sent = 0;
    while (sent < request.size()) {
        // send may take part of the request, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into an error return instead of a SIGPIPE that would end the
        // process.
        ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }
    auto message = readMessage();
    if (!message) return std::nullopt;
    auto response = ldap::parseBindResponse(*message);
    if (!response || response->messageId != id) return std::nullopt;
    return response->resultCode;
}

std::optional<std::vector<uint8_t>> LdapConnection::readMessage() {
    for (;;) {
        auto length = ldap::messageLength(pending_);
        // Zero marks a header that no further bytes can mend, whereas an empty optional means to
        // read on.
        if (length && *length == 0) return std::nullopt;
        if (length && pending_.size() >= *length) {
            std::vector<uint8_t> message(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(*length));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(*length));
            return message;
        }
        uint8_t chunk[kReadChunk];
        const bool fiber = dstest::inFiber();
        // Waiting here lets other fibers of the thread run; a blocking recv would stop them all.
        // The limit applies to each wait, not to the whole message.
        if (fiber && !dstest::waitReadable(fd_, kAnswerWait)) return std::nullopt;
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, fiber ? MSG_DONTWAIT : 0);
        // EAGAIN in a fiber means the socket had nothing after all, so it waits again. On a plain
        // thread it means the receive timeout expired, and the bind fails.
        if (n < 0 && (errno == EINTR || (fiber && errno == EAGAIN))) continue;
        if (n <= 0) return std::nullopt;
        pending_.insert(pending_.end(), chunk, chunk + n);
    }
}

}  // namespace compare
