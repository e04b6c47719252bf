// load_station: one workstation of the load harness, a process of its own as every DOS workstation is.
// It sets up the client as the command does (client, locale, rule tables, context, who is logged in)
// and then, until its time is up, runs the same directory calls as the command over and over:
//   --mode change   verifies the password, and every N-th time changes it to the next of its chain
//   --mode guess    verifies a wrong password, as an intruder would
// Passwords of the chain are PREFIX-0, PREFIX-1, ...; the user has PREFIX-0 at the start.
// It prints one line per call ("verify|change|guess CODE MICROSECONDS", CODE in hexadecimal) and at
// the end "changes N" and "heap LIVE PEAK", the far heap's live blocks and peak bytes.
// With --resync, a change that was not reported done is followed by verifications of the new
// password ("resync CODE MICROSECONDS") until one is answered, right or wrong: a server that stored the change and
// died before its answer left the new password, which is then taken up ("adopted N" at the end; an
// "unknown 1" when the time ran out before an answer).
//   load_station --seconds S --mode change|guess --prefix PREFIX [--change-every N] [--resync 1]
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dsclient.h"
#include "platform/far_heap.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPasswordSize = 128;
constexpr std::size_t kNameSize = 257;
constexpr int16 kWrongPassword = DSS_FAILED_PROOF;

struct Options {
    double seconds = 0;
    bool guess = false;
    std::string prefix;
    unsigned changeEvery = 4;
    bool resync = false;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i], value = argv[i + 1];
        if (name == "--seconds") o.seconds = std::atof(argv[i + 1]);
        else if (name == "--mode" && (value == "change" || value == "guess")) o.guess = value == "guess";
        else if (name == "--prefix") o.prefix = value;
        else if (name == "--change-every") o.changeEvery = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (name == "--resync") o.resync = value == "1";
        else return false;
    }
    return argc % 2 == 1 && o.seconds > 0 && !o.prefix.empty() && o.changeEvery > 0;
}

// A password buffer as the command keeps one; the calls upper-case it in place.
struct Password {
    std::array<char, kPasswordSize> bytes{};
    explicit Password(const std::string& text) { std::snprintf(bytes.data(), bytes.size(), "%s", text.c_str()); }
    ~Password() { APWipe(bytes.data(), static_cast<uint16>(bytes.size())); }
    char* data() { return bytes.data(); }
};

std::string link(const std::string& prefix, unsigned k) { return prefix + "-" + std::to_string(k); }

void report(const char* what, int16 code, Clock::time_point started) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    std::printf("%s %04X %lld\n", what, static_cast<unsigned>(static_cast<uint16>(code)), static_cast<long long>(micros));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: load_station --seconds S --mode change|guess --prefix PREFIX [--change-every N]\n", stderr);
        return 2;
    }
    if (int16 c = NWCallsInit(nullptr, nullptr); c != 0) return std::printf("setup NWCallsInit %04X\n", static_cast<uint16>(c)), 1;
    NWLSETLOCALE(0, "");
    LCONV lconv{};
    NWLLOCALECONV(&lconv);
    if (int16 c = NWInitUnicodeTables(lconv.country_id, lconv.code_page); c != 0)
        return std::printf("setup NWInitUnicodeTables %04X\n", static_cast<uint16>(c)), 1;
    NWDSContextHandle context = NWDSCreateContext();
    if (context == NWDS_CONTEXT_FAILED) return std::printf("setup NWDSCreateContext\n"), 1;
    std::array<char, kNameSize> name{};
    if (int16 c = NWDSWhoAmI(context, name.data()); c != 0) return std::printf("setup NWDSWhoAmI %04X\n", static_cast<uint16>(c)), 1;

    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    unsigned current = 0, changes = 0, calls = 0, adopted = 0;
    bool unknown = false;
    while (Clock::now() < end) {
        ++calls;
        auto started = Clock::now();
        if (o.guess) {
            Password wrong(o.prefix + "-wrong");
            report("guess", NWDSVerifyObjectPassword(context, 0, name.data(), wrong.data()), started);
        } else if (calls % o.changeEvery != 0) {
            Password password(link(o.prefix, current));
            report("verify", NWDSVerifyObjectPassword(context, 0, name.data(), password.data()), started);
        } else {
            Password from(link(o.prefix, current)), to(link(o.prefix, current + 1));
            int16 code = NWDSChangeObjectPassword(context, 0, name.data(), from.data(), to.data());
            report("change", code, started);
            if (code == 0) ++current, ++changes;
            unknown = code != 0 && o.resync;
            while (unknown && Clock::now() < end) {
                auto asked = Clock::now();
                Password next(link(o.prefix, current + 1));
                int16 check = NWDSVerifyObjectPassword(context, 0, name.data(), next.data());
                report("resync", check, asked);
                if (check == 0) ++current, ++adopted;
                unknown = check != 0 && check != kWrongPassword;
            }
        }
    }
    NWDSFREECONTEXT(context);
    NWFREEUNICODETABLES();
    auto heap = platform::farHeapStats();
    std::printf("changes %u\nadopted %u\nunknown %u\nheap %zu %zu\n", changes, adopted, unknown ? 1u : 0u, heap.liveBlocks,
                heap.peakBytes);
    return 0;
}
