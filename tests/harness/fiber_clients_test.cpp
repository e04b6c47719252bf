// The load's fibers: a client that waits lets the others of its thread run, a wait that nothing
// answers ends at its time, and a client that fails ends alone and is reported.
#include "support/fiber_clients.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Socket pairs whose ends are closed at the end of the test.
struct Pairs {
    explicit Pairs(unsigned n) : ends(n) {
        for (auto& e : ends)
            if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, e.data()) != 0) throw std::runtime_error("socketpair");
    }
    ~Pairs() {
        for (auto& e : ends)
            for (int fd : e) ::close(fd);
    }
    std::vector<std::array<int, 2>> ends;
};

void poke(int fd) {
    const char byte = 1;
    ASSERT_EQ(::send(fd, &byte, 1, 0), 1);
}

bool take(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 1;
}

// Each client is woken only by one that runs after it has started waiting, so on one thread the
// clients finish only if a wait gives the thread to the next: in a ring, client i pokes i - 1 and
// then waits for its own poke; client 0 pokes the last one after its own wait.
TEST(FiberClients, AWaitingClientLetsTheOthersOfItsThreadRun) {
    for (unsigned threads : {1u, 3u}) {
        constexpr unsigned kClients = 12;
        Pairs pairs(kClients);
        std::atomic<unsigned> woken{0};
        const unsigned perThread = kClients / threads;
        dstest::runAsFibers(kClients, threads, [&](unsigned i) {
            EXPECT_TRUE(dstest::inFiber());
            // Clients i, i + threads, ... share a thread; each pokes the one before it on its thread.
            const unsigned slot = i / threads, first = i % threads;
            if (slot > 0) poke(pairs.ends[i - threads][1]);
            if (dstest::waitReadable(pairs.ends[i][0], 5s) && take(pairs.ends[i][0])) ++woken;
            if (slot == 0) poke(pairs.ends[first + (perThread - 1) * threads][1]);
        });
        EXPECT_EQ(woken, kClients) << threads << " threads";
    }
    EXPECT_FALSE(dstest::inFiber());
}

TEST(FiberClients, AWaitThatNothingAnswersEndsAtItsTimeWhileTheOthersGoOn) {
    Pairs pairs(2);
    bool silentAnswered = true;
    int rounds = 0;
    dstest::runAsFibers(2, 1, [&](unsigned i) {
        if (i == 0) {
            silentAnswered = dstest::waitReadable(pairs.ends[0][0], 200ms);
        } else {
            for (; rounds < 20; ++rounds) {  // its own pokes answer its waits meanwhile
                poke(pairs.ends[1][1]);
                if (!dstest::waitReadable(pairs.ends[1][0], 5s) || !take(pairs.ends[1][0])) break;
            }
        }
    });
    EXPECT_FALSE(silentAnswered);
    EXPECT_EQ(rounds, 20);
}

TEST(FiberClients, AClientThatThrowsEndsAloneAndIsReportedAtTheEnd) {
    std::atomic<unsigned> finished{0};
    EXPECT_THROW(dstest::runAsFibers(8, 2,
                                     [&](unsigned i) {
                                         if (i == 3) throw std::runtime_error("client 3 failed");
                                         ++finished;
                                     }),
                 std::runtime_error);
    EXPECT_EQ(finished, 7u);
}

TEST(FiberClients, OutsideAFiberAWaitIsAPollOfItsOwn) {
    Pairs pairs(1);
    EXPECT_FALSE(dstest::inFiber());
    EXPECT_FALSE(dstest::waitReadable(pairs.ends[0][0], 0ms));
    poke(pairs.ends[0][1]);
    EXPECT_TRUE(dstest::waitReadable(pairs.ends[0][0], -5ms));  // a time already past looks once
}

}  // namespace
