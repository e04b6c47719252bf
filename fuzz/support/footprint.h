// What one input may not keep once its calls have returned: far heap blocks, selectors and open DOS
// files. Taken before the input and compared after it; any difference is a leak, which the target
// reports by aborting, and which would otherwise pile up over the inputs that follow in the process.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "platform/dos/dos.h"
#include "platform/far_heap.h"
#include "platform/selectors.h"

namespace dsfuzz {

struct Footprint {
    std::size_t blocks = 0;
    std::size_t selectors = 0;
    std::size_t openFiles = 0;

    static Footprint now() {
        Footprint f;
        f.blocks = platform::farHeapStats().liveBlocks;
        f.selectors = platform::liveSelectors();
        if (const platform::dos::DosState* dos = platform::dos::runningDos())
            f.openFiles = static_cast<std::size_t>(std::count_if(dos->files.begin(), dos->files.end(),
                                                                 [](int fd) { return fd >= 0; }));
        return f;
    }
    bool operator==(const Footprint&) const = default;
};

// Aborts, which the fuzzer reports with the input, when the input kept anything.
inline void requireNothingKept(const Footprint& before) {
    if (!(Footprint::now() == before)) std::abort();
}

}  // namespace dsfuzz
