#include "server/verbs/event_log.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace dsserver::verbs {
namespace {

// The directory's refusals lie from -512 to -767; each has a counter of its own, lock-free, since a
// flood of refusals must cost the workers nothing but an increment. Any other code shares the last.
constexpr int kFirstCode = -767;
constexpr std::size_t kCodes = 256;

std::mutex logMutex;
std::string logName = "dsserver";
std::array<std::atomic<unsigned long long>, kCodes + 1> refusals{};  // since the last summary

std::size_t slotOf(int16 code) {
    const int at = code - kFirstCode;
    return at >= 0 && at < static_cast<int>(kCodes) ? static_cast<std::size_t>(at) : kCodes;
}

}  // namespace

void setLogName(const std::string& name) {
    std::lock_guard lock(logMutex);
    logName = "dsserver " + name;
}

void logEvent(const std::string& what) {
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "%s: %s\n", logName.c_str(), what.c_str());
    std::fflush(stderr);
}

void countRefusal(int16 code) { refusals[slotOf(code)].fetch_add(1, std::memory_order_relaxed); }

std::string takeRefusalSummary() {
    std::string out;
    for (std::size_t i = 0; i <= kCodes; ++i) {
        const unsigned long long n = refusals[i].exchange(0, std::memory_order_relaxed);
        if (n == 0) continue;
        char item[48];
        if (i == kCodes)
            std::snprintf(item, sizeof item, "%s%llu of other codes", out.empty() ? "" : ", ", n);
        else
            std::snprintf(item, sizeof item, "%s%llu %04X", out.empty() ? "" : ", ", n,
                          static_cast<unsigned>(static_cast<std::uint16_t>(kFirstCode + static_cast<int>(i))));
        out += item;
    }
    return out;
}

}  // namespace dsserver::verbs
