// A UDP proxy on loopback between workstations and one server that loses, duplicates, delays and
// reorders datagrams at set rates in each direction. Its random source is seeded, so a run with one
// workstation can be repeated datagram for datagram; it counts what it did, and it stops by itself when
// its lifetime is over.
//
// It has one socket facing the workstations and one socket per workstation facing the server, so the
// server sees a distinct source for each workstation and the workstation sees its replies come from the
// address it sent to.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/udp_endpoint.h"

namespace dstest {

// What happens to the datagrams of one direction. Every rate is a chance from 0 to 1 per datagram.
struct ProxyFaults {
    double drop = 0;
    double duplicate = 0;
    double reorder = 0;  // held back and sent behind the next datagram of its flow
    std::chrono::microseconds delayMin{0};
    std::chrono::microseconds delayMax{0};
    // A held-back datagram goes out after this long even when nothing follows it, so reordering never
    // turns into loss.
    std::chrono::microseconds reorderHold{std::chrono::milliseconds(50)};
    // Every nth datagram of the direction (the nth, the 2nth, ...) is lost too, whatever the rates
    // draw; 0: none. Loss by count repeats on any machine however the datagrams are timed, and with
    // n of 3 or more no request is lost so often in a row that a retransmitting workstation gives up.
    uint64_t dropEvery = 0;
};

enum class ProxyDirection { kToServer, kToStation };

struct ProxySettings {
    UdpEndpoint listen;  // port 0: the kernel picks one
    UdpEndpoint server;
    ProxyFaults toServer;
    ProxyFaults toStation;
    uint64_t seed = 1;
    std::chrono::milliseconds lifetime{std::chrono::seconds(60)};
    std::size_t maxFlows = 1024;  // workstations beyond this are refused
    bool record = false;          // keep a copy of every datagram forwarded, for a capture file
};

// A datagram as the proxy forwarded it, in the order it went out.
struct ForwardedDatagram {
    ProxyDirection direction;
    UdpEndpoint station;  // the workstation of its flow
    std::vector<uint8_t> bytes;
};

struct ProxyCounters {
    uint64_t received = 0;
    uint64_t sent = 0;  // copies included
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t delayed = 0;
    uint64_t refused = 0;  // from an unknown workstation past the flow limit, or not sendable
};

std::string formatCounters(const ProxyCounters& counters);

class LossyProxy {
public:
    // Binds and starts forwarding; nothing and a reason when a setting is out of range, an address is
    // not on loopback, or a socket cannot be had.
    static std::unique_ptr<LossyProxy> start(const ProxySettings& settings, std::string& error);
    ~LossyProxy();
    LossyProxy(const LossyProxy&) = delete;
    LossyProxy& operator=(const LossyProxy&) = delete;

    UdpEndpoint listening() const { return listening_; }
    ProxyCounters counters(ProxyDirection direction) const;
    std::size_t flows() const { return flows_.load(); }
    bool running() const { return !finished_.load(); }
    // What was forwarded so far, when the settings asked for a record.
    std::vector<ForwardedDatagram> forwarded() const;

    // Ends forwarding now; datagrams still delayed or held are lost.
    void stop();
    // Waits until the lifetime is over or stop() was called.
    void wait();

private:
    struct Counters {
        std::atomic<uint64_t> received{0}, sent{0}, dropped{0}, duplicated{0}, reordered{0}, delayed{0}, refused{0};
    };
    class Loop;

    LossyProxy() = default;
    Counters& countersFor(ProxyDirection direction);

    UdpEndpoint listening_;
    Counters toServer_;
    Counters toStation_;
    std::atomic<std::size_t> flows_{0};
    std::atomic<bool> finished_{false};
    mutable std::mutex recordMutex_;
    std::vector<ForwardedDatagram> record_;
    int wakeFd_ = -1;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace dstest
