/*
 * Hands out host memory with a header in front of each block, so that farfree can find the size
 * and check the mark from the pointer alone. farmalloc and farfree keep the counters in one shared
 * state as they go. With the test switches built in, the same state can make a chosen allocation
 * fail, and can hold released blocks back so that their contents can still be visited.
 */
#include "platform/far_heap.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace platform {
namespace {

// The alignment rounds the header's size up to a multiple of it, so the caller's bytes, which
// start at header + 1, are aligned for any ordinary type.
struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
    std::uint32_t magic;
};

constexpr std::uint32_t kLiveMagic = 0x46415248;  // "FARH"

struct HeapState {
    FarHeapStats stats{};
#if DSPASS_TEST_SWITCHES
    std::uint64_t failAt = 0;
    bool keep = false;
    std::unordered_set<BlockHeader*> live;  // taken while keeping
    std::vector<BlockHeader*> released;     // released while keeping, not yet given back
#endif
};

HeapState& state() {
    static HeapState s;
    return s;
}

}  // namespace

FarHeapStats farHeapStats() { return state().stats; }

#if DSPASS_TEST_SWITCHES
// The target is an absolute count: after 5 allocations, nth 2 sets 7, and the second farmalloc
// from now fails. Later calls count past it and succeed.
void farHeapFailAt(std::uint64_t nth) { state().failAt = nth == 0 ? 0 : state().stats.allocations + nth; }

void farHeapResetCounts() {
    HeapState& s = state();
    s.stats.allocations = 0;
    s.stats.peakBytes = s.stats.bytesInUse;
    // A pending failure was set against the old count, so it is dropped with it.
    s.failAt = 0;
}

void farHeapKeepReleased(bool on) {
    HeapState& s = state();
    s.keep = on;
    if (on) return;
    for (BlockHeader* header : s.released) std::free(header);
    s.released.clear();
    // Blocks still live belong to their callers; they are only forgotten here, not freed.
    s.live.clear();
}

void farHeapVisitKept(const std::function<void(std::span<const std::uint8_t>, bool)>& visit) {
    auto bytes = [](const BlockHeader* h) { return std::span(reinterpret_cast<const std::uint8_t*>(h + 1), h->size); };
    for (const BlockHeader* h : state().live) visit(bytes(h), true);
    for (const BlockHeader* h : state().released) visit(bytes(h), false);
}
#endif

}  // namespace platform

extern "C" void* farmalloc(unsigned long size) {
    using platform::BlockHeader;
    auto& s = platform::state();
    // Counted before any way out, so refused requests are included and failAt can match this call.
    ++s.stats.allocations;
#if DSPASS_TEST_SWITCHES
    if (s.failAt != 0 && s.stats.allocations == s.failAt) return nullptr;
#endif
    // DOS far blocks are at most a megabyte; anything larger is a caller's arithmetic gone wrong.
    if (size > (1ul << 20)) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) return nullptr;
    header->size = size;
    header->magic = platform::kLiveMagic;
    ++s.stats.liveBlocks;
    s.stats.bytesInUse += size;
    if (s.stats.bytesInUse > s.stats.peakBytes) s.stats.peakBytes = s.stats.bytesInUse;
#if DSPASS_TEST_SWITCHES
    if (s.keep) s.live.insert(header);
#endif
    return header + 1;
}

extern "C" void farfree(void* block) {
    using platform::BlockHeader;
    if (block == nullptr) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != platform::kLiveMagic) std::abort();  // double free or a foreign pointer
    // With the mark gone, a second farfree of a block being held back aborts.
    header->magic = 0;
    auto& s = platform::state();
    --s.stats.liveBlocks;
    s.stats.bytesInUse -= header->size;
#if DSPASS_TEST_SWITCHES
    if (!s.live.empty()) s.live.erase(header);
    if (s.keep) {
        // A block taken before the switch went on is held back too.
        s.released.push_back(header);
        return;
    }
#endif
    std::free(header);
}
