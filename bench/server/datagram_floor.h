// The least a verification's datagrams cost a server on this machine, for the server's figures to
// stand beside: a server with dsserver's socket loop (a socket per worker sharing one port, batches of
// 32 each way) that answers each of a verification's six requests with a datagram of its real reply's
// size and does nothing else, driven by the same load of fibers.
#pragma once

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "kit/ncp_client.h"

namespace floorbench {

// The sizes of one verification's datagrams, request and reply in turn.
struct Exchange {
    std::vector<std::size_t> requests, replies;
};

// One whole verification of the user through a recording proxy in front of `server`.
Exchange recordVerification(const serverkit::Endpoint& server, const std::string& user, const std::string& password);

class EchoServer {
public:
    EchoServer(unsigned workers, const Exchange& exchange);
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t port() const { return port_; }
    double cpuSeconds() const;  // its workers' CPU so far, user and system

private:
    void serve(int socket);

    std::vector<std::size_t> replies_;
    std::vector<int> sockets_;
    std::vector<std::thread> workers_;
    std::vector<clockid_t> clocks_;  // each worker thread's CPU clock
    std::atomic<bool> stop_{false};
    std::uint16_t port_ = 0;
};

struct FloorFigures {
    double perSecond = 0, serverCpuUs = 0;
    std::uint64_t exchanges = 0, lost = 0;
};

// `clients` workstations, each sending the exchange's requests in turn and waiting for each reply,
// `each` times over, as fibers on `threads` threads held to `clientCores` when given.
FloorFigures exchangeLoad(const EchoServer& server, const Exchange& exchange, unsigned clients, unsigned each,
                          unsigned threads, const cpu_set_t* clientCores);

}  // namespace floorbench
