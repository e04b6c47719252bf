#include "server/verbs/event_log.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace dsserver::verbs {
namespace {

std::mutex logMutex;
std::string logName = "dsserver";
std::map<int16, unsigned long long> refusals;  // by code, since the last summary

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

void countRefusal(int16 code) {
    std::lock_guard lock(logMutex);
    ++refusals[code];
}

std::string takeRefusalSummary() {
    std::map<int16, unsigned long long> taken;
    {
        std::lock_guard lock(logMutex);
        taken.swap(refusals);
    }
    std::string out;
    for (const auto& [code, n] : taken) {
        char item[48];
        std::snprintf(item, sizeof item, "%s%llu %04X", out.empty() ? "" : ", ", n, static_cast<unsigned>(static_cast<std::uint16_t>(code)));
        out += item;
    }
    return out;
}

}  // namespace dsserver::verbs
