// The registry of the rule tables the loader handed out and has not released. A handle names a registry
// entry and the generation it was made in, so a stale handle is refused without reading anything, even
// once a later table has taken its block. The entries live in a far-heap array that grows as needed.
#include <cstdint>
#include <cstring>

#include "locale/locale_internal.h"
#include "runtime/far_heap.h"

namespace dslocale {
namespace {

constexpr std::size_t kFirstCapacity = 8;
constexpr unsigned kSlotBits = sizeof(std::uintptr_t) * 4;  // the low half: slot + 1; the high half: generation
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;

struct Entry {
    uint8* body;  // null: a free entry
    std::size_t length;
    std::size_t indexRoom;
    std::uintptr_t generation;
};

Entry* entries = nullptr;
std::size_t capacity = 0;
std::size_t live = 0;
std::uintptr_t lastGeneration = 0;  // kept when the array goes, so no handle is ever made twice

void* handleFor(std::size_t slot, std::uintptr_t generation) {
    return reinterpret_cast<void*>(generation << kSlotBits | (slot + 1));
}

Entry* entryFor(const void* handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::uintptr_t slot = (value & kSlotMask) - 1;
    if (handle == nullptr || slot >= capacity) return nullptr;
    Entry& e = entries[slot];
    return e.body != nullptr && e.generation == value >> kSlotBits ? &e : nullptr;
}

bool grow() {
    const std::size_t more = capacity == 0 ? kFirstCapacity : capacity * 2;
    if (more > kSlotMask) return false;
    auto* bigger = static_cast<Entry*>(farmalloc(more * sizeof(Entry)));
    if (bigger == nullptr) return false;
    std::memset(bigger, 0, more * sizeof(Entry));
    if (entries != nullptr) std::memcpy(bigger, entries, capacity * sizeof(Entry));
    farfree(entries);
    entries = bigger;
    capacity = more;
    return true;
}

}  // namespace

LiveTable liveTable(const void* handle) {
    const Entry* e = entryFor(handle);
    return e != nullptr ? LiveTable{e->body, e->length, e->indexRoom} : LiveTable{};
}

void* registerTable(uint8* body, std::size_t length, std::size_t indexRoom) {
    if (live == capacity && !grow()) return nullptr;
    std::size_t slot = 0;
    while (entries[slot].body != nullptr) ++slot;
    const std::uintptr_t generation = ++lastGeneration & (~std::uintptr_t{0} >> kSlotBits);
    entries[slot] = Entry{body, length, indexRoom, generation};
    ++live;
    return handleFor(slot, generation);
}

uint8* forgetTable(const void* handle) {
    Entry* e = entryFor(handle);
    if (e == nullptr) return nullptr;
    uint8* body = e->body;
    *e = Entry{};
    // The array goes with the last table, so a program that released its tables holds no memory.
    if (--live == 0) {
        farfree(entries);
        entries = nullptr;
        capacity = 0;
    }
    return body;
}

}  // namespace dslocale
