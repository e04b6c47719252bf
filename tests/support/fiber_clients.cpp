/*
 * Runs many blocking clients as fibers on a few threads, switching to another client whenever one
 * waits for its socket. runAsFibers gives each thread a Scheduler, adds that thread's share of the
 * clients and calls run(). A client's waitReadable finds the scheduler through a thread-local
 * pointer; Scheduler::wait arms the socket and switches back to the loop, which resumes the client
 * once the socket is ready or its deadline has passed. A fiber stays on the thread that added it,
 * so the scheduler needs no lock.
 */
#include "support/fiber_clients.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace dstest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kStackBytes = 256 * 1024;  // the kit's parsers and OpenSSL run on it
constexpr int kEventsPerWait = 64;

// Rounds up, so 1.2 ms becomes 2 and the loop does not wake just short of a deadline and spin. The
// cap keeps a long wait from overflowing into a negative number, which poll and epoll take as no
// limit.
int waitMilliseconds(Clock::duration left) {
    if (left <= Clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

struct Fiber {
    std::uint32_t index = 0;
    ucontext_t context{};
    void* stack = MAP_FAILED;  // its lowest page a guard, so that an overflow faults
    std::function<void()> run;
    bool done = false;
    int waitingOn = -1;  // the socket it waits for
    Clock::time_point deadline;
    bool readable = false;
    std::exception_ptr failure;
};

// One thread's fibers and the epoll set their sockets wait in. A socket is armed one-shot for each
// wait, so a readiness that arrives after its fiber gave up is ignored and a closed and reused
// descriptor is registered afresh.
class Scheduler {
public:
    Scheduler() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
        if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }
    ~Scheduler() {
        for (auto& f : fibers_)
            if (f->stack != MAP_FAILED) ::munmap(f->stack, kStackBytes);
        ::close(epoll_);
    }
    // Each fiber's uc_link holds the address of main_, so a scheduler must stay where it was
    // built.
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Add every fiber before run(), which counts the living ones once at its start.
    void add(std::function<void()> run) {
        auto f = std::make_unique<Fiber>();
        // The index is the fiber's place in fibers_, which never shrinks, so an epoll event can
        // carry it in place of a pointer.
        f->index = static_cast<std::uint32_t>(fibers_.size());
        f->run = std::move(run);
        f->stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (f->stack == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "a fiber's stack");
        // getcontext must fill the context before makecontext changes it.
        if (::mprotect(f->stack, page_, PROT_NONE) != 0 || ::getcontext(&f->context) != 0)
            throw std::system_error(errno, std::generic_category(), "a fiber's context");
        f->context.uc_stack.ss_sp = f->stack;
        f->context.uc_stack.ss_size = kStackBytes;
        f->context.uc_link = &main_;
        // makecontext passes int-sized arguments, so the pointer travels in two halves that
        // entry() joins: 0x7F1234567890 goes as 0x7F12 and 0x34567890.
        const auto at = reinterpret_cast<std::uintptr_t>(f.get());
        makecontext(&f->context, reinterpret_cast<void (*)()>(&Scheduler::entry), 2,
                    static_cast<unsigned>(at >> 32), static_cast<unsigned>(at & 0xFFFFFFFFu));
        runnable_.push_back(f.get());
        fibers_.push_back(std::move(f));
    }

    bool inFiber() const { return current_ != nullptr; }

    bool wait(int fd, std::chrono::milliseconds wait) {
        Fiber* f = current_;
        epoll_event e{};
        e.events = EPOLLIN | EPOLLONESHOT;
        // Fiber 3 waiting on descriptor 9 is stored as 0x0000000300000009; run() splits it again.
        e.data.u64 = std::uint64_t{f->index} << 32 | static_cast<std::uint32_t>(fd);
        // A socket waited on before is still registered and only needs arming again. ENOENT means
        // epoll does not know it yet, so it is added.
        if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e) != 0 &&
            (errno != ENOENT || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0))
            return false;  // not a descriptor epoll takes: as if nothing came
        f->waitingOn = fd;
        f->deadline = Clock::now() + wait;
        f->readable = false;
        ::swapcontext(&f->context, &main_);
        // Reached only after run() switches back here, when wake() has set the result.
        return f->readable;
    }

    void run() {
        std::size_t alive = fibers_.size();
        epoll_event events[kEventsPerWait];
        while (alive > 0) {
            // Each runnable fiber runs until it waits or ends; epoll is asked only when no fiber
            // can go on.
            while (!runnable_.empty()) {
                Fiber* f = runnable_.front();
                runnable_.pop_front();
                current_ = f;
                ::swapcontext(&main_, &f->context);
                current_ = nullptr;
                if (f->done) --alive;
            }
            // With no fiber left there is no deadline either, and epoll_wait would block for ever.
            if (alive == 0) break;
            Clock::time_point nearest = Clock::time_point::max();
            for (const auto& f : fibers_)
                if (f->waitingOn >= 0) nearest = std::min(nearest, f->deadline);
            const int timeout = nearest == Clock::time_point::max() ? -1 : waitMilliseconds(nearest - Clock::now());
            const int n = ::epoll_wait(epoll_, events, kEventsPerWait, timeout);
            // After an interrupting signal n is -1, so the event loop is skipped and the deadlines
            // are still checked.
            if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "epoll_wait");
            for (int i = 0; i < n; ++i) {
                Fiber* f = fibers_[events[i].data.u64 >> 32].get();
                // An event counts only if the fiber still waits on that very descriptor.
                if (f->waitingOn == static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu)) wake(f, true);
            }
            // Fibers woken by an event have waitingOn at -1 by now, so this pass cannot queue them
            // twice, and readiness wins over a deadline that passed meanwhile.
            const auto now = Clock::now();
            for (const auto& f : fibers_)
                if (f->waitingOn >= 0 && f->deadline <= now) wake(f.get(), false);
        }
    }

    // First by order of adding, not by time.
    std::exception_ptr firstFailure() const {
        for (const auto& f : fibers_)
            if (f->failure) return f->failure;
        return nullptr;
    }

private:
    static void entry(unsigned high, unsigned low) {
        auto* f = reinterpret_cast<Fiber*>(static_cast<std::uintptr_t>(high) << 32 | low);
        try {
            f->run();
        } catch (...) {
            // An exception cannot unwind from a fiber's stack into run(), so it is kept as a value
            // for firstFailure().
            f->failure = std::current_exception();
        }
        f->done = true;  // returning follows uc_link back to run()
    }

    void wake(Fiber* f, bool readable) {
        f->waitingOn = -1;
        f->readable = readable;
        runnable_.push_back(f);
    }

    int epoll_;
    std::size_t page_;
    ucontext_t main_{};
    std::vector<std::unique_ptr<Fiber>> fibers_;
    std::deque<Fiber*> runnable_;
    Fiber* current_ = nullptr;
};

thread_local Scheduler* scheduler = nullptr;

}  // namespace

bool inFiber() { return scheduler != nullptr && scheduler->inFiber(); }

bool waitReadable(int fd, std::chrono::milliseconds wait) {
    if (wait < std::chrono::milliseconds::zero()) wait = std::chrono::milliseconds::zero();
    if (inFiber()) return scheduler->wait(fd, wait);
    pollfd p{fd, POLLIN, 0};
    // A timeout and a failed poll both read as false.
    return ::poll(&p, 1, waitMilliseconds(wait)) > 0;
}

// hardware_concurrency may return 0 when the count is unknown, which still gives one thread; 8
// cores give 4.
unsigned loadThreadsBesideAServer() { return std::max(1u, std::thread::hardware_concurrency() / 2); }

void runAsFibers(unsigned clients, unsigned threads, const std::function<void(unsigned)>& body,
                 const std::function<void()>& onThread) {
    // No thread is left without a client: 3 clients on 8 threads use 3. With no clients one thread
    // still starts, and its run() returns at once.
    threads = std::clamp(threads, 1u, std::max(1u, clients));
    std::mutex lock;
    std::exception_ptr first;
    auto keep = [&](std::exception_ptr e) {
        std::lock_guard held(lock);
        if (!first) first = e;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            try {
                if (onThread) onThread();
                Scheduler s;
                // Destroyed before s, also when run() throws, so the thread's pointer never
                // outlives its scheduler.
                struct Installed {
                    explicit Installed(Scheduler* s) { scheduler = s; }
                    ~Installed() { scheduler = nullptr; }
                } installed(&s);
                // Deals the clients out in turn: of 10 clients on 4 threads, thread 1 gets 1, 5
                // and 9.
                for (unsigned i = t; i < clients; i += threads) s.add([&body, i] { body(i); });
                s.run();
                if (auto e = s.firstFailure()) keep(e);
            } catch (...) {
                // An exception that left the thread's function would end the whole process.
                keep(std::current_exception());
            }
        });
    for (auto& t : pool) t.join();
    if (first) std::rethrow_exception(first);
}

}  // namespace dstest
