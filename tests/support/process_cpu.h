// The CPU a process or thread has used, for the benchmarks' per-operation figures: read from the
// kernel's clocks and accounting, so that a process measured is never a child of the one measuring.
#pragma once

#include <sys/types.h>

namespace dstest {

double processCpuSeconds(pid_t pid);   // all its threads, user and system; 0 when it cannot be read
double processUserSeconds(pid_t pid);  // its user mode alone, in clock ticks' resolution
double threadCpuSeconds();             // the calling thread's

}  // namespace dstest
