// Concurrent clients against one server for a set time, the same way for every server compared:
// each client does one operation at a time over and over, all run as fibers on the load's threads
// and start together; the times the operations took, and the server's own CPU over the window.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace compare {

// The value at fraction p (0 to 1) of values in increasing order, rounded to the nearest; 0 for none.
double percentileOfSorted(const std::vector<double>& sorted, double p);

struct TimedLoad {
    std::vector<double> sortedMs;  // every operation's time in milliseconds, in increasing order
    std::uint64_t failed = 0;      // operations that `operation` said failed
    double seconds = 0;            // the window, from the start line to the last client's end
    double serverCpuSeconds = 0;   // the server process's CPU over the window, user and system
};

// operation(i) does client i's operation once and says whether it succeeded. With stopAtFailure, the
// first failure ends every client's loop.
TimedLoad runTimedLoad(unsigned clients, unsigned threads, double seconds, pid_t server,
                       const std::function<bool(unsigned)>& operation, bool stopAtFailure);

}  // namespace compare
