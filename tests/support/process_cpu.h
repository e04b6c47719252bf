// The CPU a process or thread has used, for the benchmarks' per-operation figures: read from the
// kernel's clocks and accounting, so that a process measured is never a child of the one measuring.
#pragma once

#include <sys/types.h>
#include <time.h>

namespace dstest {

double processCpuSeconds(pid_t pid);   // all its threads, user and system; 0 when it cannot be read
double processUserSeconds(pid_t pid);  // its user mode alone, in clock ticks' resolution
double threadCpuSeconds();             // the calling thread's
double clockSeconds(clockid_t clock);  // any CPU clock, a thread's from pthread_getcpuclockid say; 0 when unreadable

}  // namespace dstest
