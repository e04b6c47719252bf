// Port seam: the only file of the client that reaches the host's cryptographic generator. A port to
// real DOS replaces this file with its own source of unpredictable bytes.
#include "auth/toolkit/os_entropy.h"

#include <sys/random.h>

#include <cerrno>

namespace toolkit {
#if DSPASS_TEST_SWITCHES
namespace {

EntropySource testSource = nullptr;

}  // namespace
#endif

bool osEntropy(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

#if DSPASS_TEST_SWITCHES
bool drawEntropy(std::span<std::uint8_t> out) { return testSource != nullptr ? testSource(out) : osEntropy(out); }

void setEntropySourceForTesting(EntropySource source) { testSource = source; }
#else
bool drawEntropy(std::span<std::uint8_t> out) { return osEntropy(out); }
#endif

}  // namespace toolkit
