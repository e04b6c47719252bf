// A sender with no credentials, for the tests and figures of the server under attack: creates from
// many forged source addresses, connections that announce messages and send them packet by packet,
// and the server's resident memory.
#pragma once

#include <sys/types.h>

#include <netinet/in.h>

#include <functional>
#include <vector>

#include "kit/ncp_client.h"

namespace serverkit {

// Resident memory of a process, in kB; -1 when it cannot be read.
long residentKb(pid_t pid);

// Creates from `count` source addresses 127.1.0.0 and up (loopback holds all of 127/8), paced by
// their answers so that the server's socket never overflows; how many were answered and how many of
// those with F9h (no connection left).
struct FloodResult {
    unsigned answered = 0, noConnectionLeft = 0;
};
FloodResult floodCreates(const Endpoint& server, unsigned count);

// `count` connections, each holding a challenge for `user`, send a verify under the wrong password
// `guess` at once; how the server answered them: proofs checked (a wrong password), refused as
// locked, and anything else (no answer included).
struct GuessResult {
    unsigned checked = 0, locked = 0, other = 0;
};
GuessResult guessAtOnce(const Endpoint& server, const std::string& user, unsigned count, const std::string& guess = "guess");

// Connections of their own, each on its own socket; every round sends one packet on each connection
// still going and reads every answer.
struct Announcers {
    std::vector<int> sockets;
    std::vector<std::uint16_t> connection;
    std::vector<std::uint32_t> handle;
    std::vector<std::uint8_t> refusal;  // the NCP completion of the last answer; EEh: none came
    sockaddr_in to{};

    Announcers(const Endpoint& server, unsigned count);
    ~Announcers();
    Announcers(const Announcers&) = delete;
    Announcers& operator=(const Announcers&) = delete;

    void round(const std::function<Bytes(unsigned)>& packet);
    // Function 104 data under the connection's handle and sequence number `sequence`.
    Bytes fragment(unsigned i, std::uint8_t sequence, const Bytes& data) const;
    unsigned refused() const;
    // On every connection, a message of `verb` announcing `size` bytes after its size field, sent
    // packet by packet but for its last, or until the server refuses it.
    void announceAllButLast(std::uint32_t verb, std::uint32_t size);
};

// The first packet (517 bytes) of a message of `verb` announcing `size` bytes after the size field.
Bytes messageStart(std::uint32_t verb, std::uint32_t size);

}  // namespace serverkit
