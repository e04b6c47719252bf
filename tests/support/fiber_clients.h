// Many blocking test clients on a few threads, for the benchmarks' loads: each client runs on a stack
// of its own, and a client that waits for its socket lets the other clients of its thread run. A load
// of 64 workstations then costs the machine what their datagrams cost, not a sleep and a wake-up of a
// thread for every reply, and leaves the cores to the server under test.
#pragma once

#include <chrono>
#include <functional>

namespace dstest {

// True when this thread is running a client of runAsFibers.
bool inFiber();

// Inside a fiber: lets the thread's other clients run until `fd` is readable (true) or `wait` has
// passed (false). Outside one: waits in poll.
bool waitReadable(int fd, std::chrono::milliseconds wait);

// The threads a benchmark's load runs on when it shares the machine with its server: half the cores,
// at least one; the server has the rest.
unsigned loadThreadsBesideAServer();

// Runs body(0) to body(clients - 1), each a fiber, spread evenly over `threads` threads, and returns
// when every one has returned. `onThread` runs first on each thread (to pin it, or meet a start
// line). A body's exception ends only that client; the first one is thrown again here at the end.
void runAsFibers(unsigned clients, unsigned threads, const std::function<void(unsigned)>& body,
                 const std::function<void()>& onThread = {});

}  // namespace dstest
