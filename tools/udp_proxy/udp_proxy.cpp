// udp_proxy: a lossy UDP proxy on loopback between workstations and one server, for loss and load runs.
//   udp_proxy --to 127.0.0.1:PORT --drop 0.3 --dup 0.05 --delay 0-20ms --reorder 0.1 --seed 7
//             --port-file F --seconds 60
// It ends by itself after --seconds, or on SIGINT or SIGTERM, and prints what it did in each direction.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/lossy_proxy.h"
#include "tools/udp_proxy/proxy_arguments.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kFailed = 1;

int fail(const std::string& why) {
    std::fprintf(stderr, "udp_proxy: %s\n", why.c_str());
    return kFailed;
}

// Written whole under a temporary name first, so whoever waits for it never reads half a number.
bool writePortFile(const std::string& path, uint16_t port) {
    std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << port << "\n";
        if (!out.flush()) return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

void report(const dstest::LossyProxy& proxy) {
    std::printf("udp_proxy: to-server %s\n", formatCounters(proxy.counters(dstest::ProxyDirection::kToServer)).c_str());
    std::printf("udp_proxy: to-station %s\n", formatCounters(proxy.counters(dstest::ProxyDirection::kToStation)).c_str());
    std::printf("udp_proxy: flows %zu\n", proxy.flows());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    auto arguments = udpproxy::parseArguments(args, error);
    if (!arguments) {
        std::fprintf(stderr, "udp_proxy: %s\n%s", error.c_str(), udpproxy::kUsage);
        return kUsageStatus;
    }
    if (!arguments->seedGiven) arguments->settings.seed = std::random_device{}();

    // Blocked before the proxy's thread starts, so only this thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto proxy = dstest::LossyProxy::start(arguments->settings, error);
    if (!proxy) return fail(error);
    std::printf("udp_proxy: listening on %s, forwarding to %s, seed %llu\n", formatEndpoint(proxy->listening()).c_str(),
                formatEndpoint(arguments->settings.server).c_str(),
                static_cast<unsigned long long>(arguments->settings.seed));
    std::fflush(stdout);
    if (!arguments->portFile.empty() && !writePortFile(arguments->portFile, proxy->listening().port))
        return fail("cannot write " + arguments->portFile);

    // Wakes every so often to see whether the lifetime ran out.
    const timespec tick{0, 100 * 1000 * 1000};
    while (proxy->running()) {
        int taken = sigtimedwait(&stopSignals, nullptr, &tick);
        if (taken > 0) break;
        if (taken < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    proxy->stop();
    proxy->wait();
    report(*proxy);
    return 0;
}
