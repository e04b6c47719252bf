/*
 * Reads CPU time from kernel clocks, or from a process's stat entry under /proc for user time
 * alone, and returns seconds, with 0 for a failed read.
 */
#include "support/process_cpu.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace dstest {

double clockSeconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processCpuSeconds(pid_t pid) {
    clockid_t clock{};
    return clock_getcpuclockid(pid, &clock) == 0 ? clockSeconds(clock) : 0;
}

double processUserSeconds(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return 0;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
    const char* p = std::strrchr(text, ')');
    unsigned long long utime = 0;
    // p + 2 skips the parenthesis and the space; after the state letter, the ten skipped numbers
    // are fields 4 to 13.
    if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu", &utime) != 1) return 0;
    // 250 ticks at 100 per second make 2.5 s.
    return static_cast<double>(utime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double threadCpuSeconds() { return clockSeconds(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace dstest
