/*
 * Forwards UDP datagrams between workstations and one server on a single background thread,
 * deciding the fate of each by seeded draws. start() checks the settings, binds the listening
 * socket and launches Loop::run, which alternates between sending what is due and polling for
 * more. An arriving datagram is dropped, held back or put in a queue ordered by due time, from
 * which flushDue sends it. The loop alone touches flows and queue; callers see atomic counters, a
 * record behind a mutex, and stop(), which wakes the thread through an event descriptor.
 */
#include "support/lossy_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <queue>
#include <span>
#include <utility>
#include <vector>

namespace dstest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Larger than the largest UDP payload over IPv4, 65507 bytes, so a receive never cuts a datagram
// short.
constexpr std::size_t kMaxDatagram = 65536;
constexpr int kDatagramsPerRound = 64;          // per socket, so one busy workstation cannot starve the rest
constexpr int kSocketBufferBytes = 4 << 20;     // bursts of small datagrams fit; the kernel caps it
constexpr auto kLongestDelay = std::chrono::seconds(10);
constexpr auto kLongestLifetime = std::chrono::hours(24);
constexpr int kDrawsPerDatagram = 4;            // drawn for every datagram, so decision k depends on k alone

// splitmix64: the same sequence from a seed on every machine and library, unlike the standard
// distributions.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, which a double holds exactly. The result stays below 1, so a rate of
    // 1 always hits and a rate of 0 never does.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // in [0, 1)

private:
    uint64_t state_;
};

// Returns a descriptor the caller must close, or -1 with error set and nothing left open.
// Non-blocking mode matters: the receive loops read until a call fails, and would otherwise hang
// the thread.
int openSocket(const UdpEndpoint& bindTo, const UdpEndpoint* connectTo, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    sockaddr_in local = socketAddress(bindTo);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error = "cannot bind " + formatEndpoint(bindTo) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (connectTo) {
        sockaddr_in peer = socketAddress(*connectTo);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            error = "cannot reach " + formatEndpoint(*connectTo) + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool checkFaults(const ProxyFaults& f, const char* direction, std::string& error) {
    // Written as what is allowed, so NaN fails the comparisons and is rejected.
    auto rate = [](double r) { return r >= 0 && r <= 1; };
    if (!rate(f.drop) || !rate(f.duplicate) || !rate(f.reorder)) {
        error = std::string("rates ") + direction + " must lie between 0 and 1";
        return false;
    }
    if (f.delayMin.count() < 0 || f.delayMin > f.delayMax || f.delayMax > kLongestDelay || f.reorderHold.count() < 0 ||
        f.reorderHold > kLongestDelay) {
        error = std::string("the delay ") + direction + " must be a range within 0 to 10 s";
        return false;
    }
    return true;
}

bool checkSettings(const ProxySettings& s, std::string& error) {
    if (!isLoopback(s.listen.ipv4) || !isLoopback(s.server.ipv4)) {
        error = "the proxy only listens on and forwards to loopback (127.0.0.0/8)";
        return false;
    }
    if (s.server.port == 0) {
        error = "the server needs a port";
        return false;
    }
    if (s.lifetime.count() <= 0 || s.lifetime > kLongestLifetime) {
        error = "the lifetime must be more than 0 and at most 24 hours";
        return false;
    }
    if (s.maxFlows == 0) {
        error = "at least one workstation must be let through";
        return false;
    }
    return checkFaults(s.toServer, "to the server", error) && checkFaults(s.toStation, "to the workstation", error);
}

std::size_t index(ProxyDirection d) { return d == ProxyDirection::kToServer ? 0 : 1; }

}  // namespace

std::string formatCounters(const ProxyCounters& c) {
    return "received " + std::to_string(c.received) + " sent " + std::to_string(c.sent) + " dropped " +
           std::to_string(c.dropped) + " duplicated " + std::to_string(c.duplicated) + " reordered " +
           std::to_string(c.reordered) + " delayed " + std::to_string(c.delayed) + " refused " +
           std::to_string(c.refused);
}

// Owns the sockets and everything in transit; runs on the proxy's thread alone.
class LossyProxy::Loop {
public:
    // Takes over listenFd, which the destructor closes. Each direction gets its own generator, so
    // replies arriving between requests do not shift the draws for the requests.
    Loop(LossyProxy& owner, const ProxySettings& settings, int listenFd)
        : owner_(owner),
          settings_(settings),
          listenFd_(listenFd),
          random_{Random(settings.seed ^ 0x5EEDu), Random(settings.seed ^ 0x5EEDu ^ 0xD0D0D0D0D0D0D0D0ull)} {}

    ~Loop() {
        ::close(listenFd_);
        for (auto& flow : flows_) ::close(flow.fd);
    }

    // One round sends what is due, sleeps until the next deadline or input, then reads. It returns
    // at the end time, on a wake-up or when polling fails; whatever is still queued or held is
    // then discarded.
    void run(int wakeFd, Clock::time_point end) {
        std::vector<uint8_t> buffer(kMaxDatagram);
        for (;;) {
            Clock::time_point now = Clock::now();
            if (now >= end) return;
            // Goes before flushDue with the same now, because a released datagram is scheduled as
            // due now and so leaves in this round.
            releaseHeld(now);
            flushDue(now);
            std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {listenFd_, POLLIN, 0}};
            for (auto& flow : flows_) fds.push_back({flow.fd, POLLIN, 0});
            // A deadline already past would give a negative wait, which ppoll rejects with an
            // error that would end the loop; zero makes it return at once.
            auto wait = std::max(std::chrono::nanoseconds(0),
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(nextEvent(end) - Clock::now()));
            timespec timeout{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
            if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) return;
            // The event is never read, so a stop() made before this poll still ends the loop.
            if (fds[0].revents != 0) return;
            if (fds[1].revents != 0) fromStations(buffer);
            // fromStations may have added flows, but they go to the end of flows_, so position i
            // still belongs to flow i - 2. New ones are polled from the next round.
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents != 0) fromServer(i - 2, buffer);
        }
    }

private:
    struct Held {
        bool present = false;
        Clock::time_point deadline;
        std::vector<uint8_t> bytes;
        int copies = 1;
    };
    struct Flow {
        sockaddr_in station{};
        int fd = -1;
        Held held[2];
    };
    // Names its flow by index, as a pointer would dangle when flows_ grows.
    struct Pending {
        Clock::time_point due;
        uint64_t order;
        std::size_t flow;
        ProxyDirection direction;
        std::vector<uint8_t> bytes;
        // With std::greater this puts the earliest due time on top of the queue. Equal times fall
        // back to order: of two due together with orders 4 and 5, 4 leaves first.
        bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
    };

    const ProxyFaults& faults(ProxyDirection d) const {
        return d == ProxyDirection::kToServer ? settings_.toServer : settings_.toStation;
    }

    Clock::time_point nextEvent(Clock::time_point end) const {
        Clock::time_point next = end;
        if (!queue_.empty()) next = std::min(next, queue_.top().due);
        // Without the held deadlines here, the last datagram of a quiet flow would sit until
        // something else woke the loop.
        for (auto& flow : flows_)
            for (auto& held : flow.held)
                if (held.present) next = std::min(next, held.deadline);
        return next;
    }

    // Reads until the socket is empty or the round's share is used; what is left makes the next
    // poll return at once. A length of 0 is a valid empty datagram and is forwarded.
    void fromStations(std::vector<uint8_t>& buffer) {
        for (int i = 0; i < kDatagramsPerRound; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(listenFd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return;
            std::size_t flow = flowFor(from);
            if (flow == flows_.size()) {
                // A refused datagram never reaches arrive(), so it takes no draws and does not
                // count as received.
                ++owner_.toServer_.refused;
                continue;
            }
            arrive(flow, ProxyDirection::kToServer, std::span(buffer.data(), static_cast<std::size_t>(n)));
        }
    }

    void fromServer(std::size_t flow, std::vector<uint8_t>& buffer) {
        for (int i = 0; i < kDatagramsPerRound; ++i) {
            // A connected socket hears only the server; an error here is its port being closed, and passes.
            ssize_t n = ::recv(flows_[flow].fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == ECONNREFUSED) continue;
            if (n < 0) return;
            arrive(flow, ProxyDirection::kToStation, std::span(buffer.data(), static_cast<std::size_t>(n)));
        }
    }

    // The flow of a workstation, made on its first datagram; flows_.size() when it is refused.
    std::size_t flowFor(const sockaddr_in& station) {
        auto key = std::make_pair(station.sin_addr.s_addr, station.sin_port);
        if (auto it = byStation_.find(key); it != byStation_.end()) return it->second;
        if (!isLoopback(ntohl(station.sin_addr.s_addr)) || flows_.size() >= settings_.maxFlows) return flows_.size();
        std::string error;
        UdpEndpoint local{settings_.listen.ipv4, 0};
        int fd = openSocket(local, &settings_.server, error);
        if (fd < 0) return flows_.size();
        flows_.push_back(Flow{station, fd, {}});
        // Flows are never removed, so an index stays valid here and in queued datagrams for the
        // loop's life.
        byStation_[key] = flows_.size() - 1;
        owner_.flows_ = flows_.size();
        return flows_.size() - 1;
    }

    // Decides one datagram's fate in a fixed order: drop, delay, duplicate, reorder. A dropped one
    // leaves a held one waiting.
    void arrive(std::size_t flow, ProxyDirection direction, std::span<const uint8_t> bytes) {
        const ProxyFaults& f = faults(direction);
        Random& random = random_[index(direction)];
        Counters& counters = owner_.countersFor(direction);
        double draws[kDrawsPerDatagram];
        // All four are drawn before any is used. The third datagram of a direction thus takes
        // draws 9 to 12, whatever happened to the first two.
        for (double& d : draws) d = random.unit();
        const auto [dropDraw, duplicateDraw, reorderDraw, delayDraw] = draws;
        uint64_t number = ++counters.received;
        // Numbers start at 1 and run across all flows of the direction, so a dropEvery of 3 loses
        // datagrams 3, 6 and 9.
        if (dropDraw < f.drop || (f.dropEvery != 0 && number % f.dropEvery == 0)) {
            ++counters.dropped;
            return;
        }
        auto span = static_cast<double>((f.delayMax - f.delayMin).count());
        // Adding 0.5 rounds to the nearest microsecond. For a range of 1000 to 3000 and a draw of
        // 0.25, 0.25 * 2000 + 0.5 = 500.5 is cut to 500, giving 1500.
        microseconds delay = f.delayMin + microseconds(static_cast<int64_t>(delayDraw * span + 0.5));
        if (delay.count() > 0) ++counters.delayed;
        int copies = 1;
        if (duplicateDraw < f.duplicate) {
            ++counters.duplicated;
            copies = 2;
        }
        Clock::time_point now = Clock::now();
        Held& held = flows_[flow].held[index(direction)];
        // There is one slot per flow and direction: while it is taken, the next datagram passes
        // instead. With reorder at 1, equal delays and no hold running out, A, B, C, D leave as B,
        // A, D, C.
        if (reorderDraw < f.reorder && !held.present) {
            ++counters.reordered;
            held = Held{true, now + delay + f.reorderHold, std::vector<uint8_t>(bytes.begin(), bytes.end()), copies};
            return;
        }
        schedule(flow, direction, now + delay, bytes, copies);
        // The held one gets the same due time and a later order number, which puts it right behind
        // the one just scheduled.
        if (held.present) {
            schedule(flow, direction, now + delay, held.bytes, held.copies);
            held = Held{};
        }
    }

    void schedule(std::size_t flow, ProxyDirection direction, Clock::time_point due, std::span<const uint8_t> bytes,
                  int copies) {
        for (int i = 0; i < copies; ++i)
            queue_.push(Pending{due, order_++, flow, direction, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }

    void releaseHeld(Clock::time_point now) {
        for (std::size_t i = 0; i < flows_.size(); ++i) {
            for (ProxyDirection d : {ProxyDirection::kToServer, ProxyDirection::kToStation}) {
                Held& held = flows_[i].held[index(d)];
                if (!held.present || held.deadline > now) continue;
                schedule(i, d, now, held.bytes, held.copies);
                held = Held{};
            }
        }
    }

    void flushDue(Clock::time_point now) {
        while (!queue_.empty() && queue_.top().due <= now) {
            // p refers into the queue, so the pop has to come last.
            const Pending& p = queue_.top();
            const Flow& flow = flows_[p.flow];
            // Counted and recorded before it goes, so that whoever has it finds it counted; taken back
            // when it could not be sent.
            Counters& counters = owner_.countersFor(p.direction);
            ++counters.sent;
            if (settings_.record) {
                std::lock_guard lock(owner_.recordMutex_);
                owner_.record_.push_back(ForwardedDatagram{p.direction, endpointOf(flow.station), p.bytes});
            }
            ssize_t n = p.direction == ProxyDirection::kToServer
                            ? ::send(flow.fd, p.bytes.data(), p.bytes.size(), 0)
                            : ::sendto(listenFd_, p.bytes.data(), p.bytes.size(), 0,
                                       reinterpret_cast<const sockaddr*>(&flow.station), sizeof flow.station);
            if (n != static_cast<ssize_t>(p.bytes.size())) {
                --counters.sent;
                ++counters.refused;
                if (settings_.record) {
                    std::lock_guard lock(owner_.recordMutex_);
                    // This thread alone appends to the record, so the last entry is the one added
                    // above.
                    owner_.record_.pop_back();
                }
            }
            queue_.pop();
        }
    }

    LossyProxy& owner_;
    ProxySettings settings_;
    int listenFd_;
    Random random_[2];
    std::vector<Flow> flows_;
    std::map<std::pair<in_addr_t, in_port_t>, std::size_t> byStation_;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue_;
    uint64_t order_ = 0;
};

std::unique_ptr<LossyProxy> LossyProxy::start(const ProxySettings& settings, std::string& error) {
    if (!checkSettings(settings, error)) return nullptr;
    int listenFd = openSocket(settings.listen, nullptr, error);
    if (listenFd < 0) return nullptr;
    std::unique_ptr<LossyProxy> proxy(new LossyProxy());
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &len);
    // Read back after binding, so that a requested port of 0 shows up as the port the kernel
    // chose.
    proxy->listening_ = endpointOf(bound);
    proxy->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (proxy->wakeFd_ < 0) {
        error = std::string("no event descriptor: ") + std::strerror(errno);
        ::close(listenFd);
        return nullptr;
    }
    proxy->loop_ = std::make_unique<Loop>(*proxy, settings, listenFd);
    Clock::time_point end = Clock::now() + settings.lifetime;
    // Stays valid when the unique_ptr is moved to the caller, and the destructor joins the thread
    // before the object goes.
    LossyProxy* self = proxy.get();
    proxy->thread_ = std::thread([self, end] {
        self->loop_->run(self->wakeFd_, end);
        self->finished_ = true;
    });
    return proxy;
}

// The thread uses wakeFd_ and the members, so it must be joined before the descriptor is closed.
LossyProxy::~LossyProxy() {
    stop();
    wait();
    ::close(wakeFd_);
}

void LossyProxy::stop() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void LossyProxy::wait() {
    if (thread_.joinable()) thread_.join();
}

std::vector<ForwardedDatagram> LossyProxy::forwarded() const {
    std::lock_guard lock(recordMutex_);
    return record_;
}

LossyProxy::Counters& LossyProxy::countersFor(ProxyDirection d) {
    return d == ProxyDirection::kToServer ? toServer_ : toStation_;
}

ProxyCounters LossyProxy::counters(ProxyDirection d) const {
    const Counters& c = d == ProxyDirection::kToServer ? toServer_ : toStation_;
    return ProxyCounters{c.received, c.sent, c.dropped, c.duplicated, c.reordered, c.delayed, c.refused};
}

}  // namespace dstest
