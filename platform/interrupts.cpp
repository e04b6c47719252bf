/*
 * Keeps the registry behind software interrupts and far calls into host code. An InterruptHook
 * adds its handler to a vector's chain and takes it out when released; interrupt runs that chain
 * from the newest handler back until one returns true. A FarEntry reserves an address in the entry
 * code segment, and farCall finds the handler by that address. Both are move-only owners of their
 * registration, so a handler stays registered just as long as its owner holds it.
 */
#include "platform/interrupts.h"

#include <map>
#include <vector>

#include "platform/machine.h"
#include "platform/selectors.h"

namespace platform {
namespace {

struct Hooked {
    uint32_t id;
    InterruptHandler handler;
};

struct Vectors {
    std::map<uint8_t, std::vector<Hooked>> chains;  // newest handler last
    std::map<uint16, FarEntryHandler> entries;      // by offset in the entry code segment
    // Starts at 1 because an id of 0 marks a hook that owns nothing.
    uint32_t nextId = 1;
    uint16 nextEntry = 0x0100;
};

// Never destroyed: resident programs unhook themselves during static destruction, in any order.
Vectors& vectors() {
    static Vectors* registry = new Vectors();
    return *registry;
}

}  // namespace

InterruptHook::InterruptHook(uint8_t vector, InterruptHandler handler) : vector_(vector) {
    Vectors& v = vectors();
    id_ = v.nextId++;
    v.chains[vector].push_back(Hooked{id_, std::move(handler)});
}

InterruptHook::~InterruptHook() { release(); }

// Clearing the source's id keeps its destructor from unhooking the handler that now belongs here.
InterruptHook::InterruptHook(InterruptHook&& other) noexcept : vector_(other.vector_), id_(other.id_) { other.id_ = 0; }

InterruptHook& InterruptHook::operator=(InterruptHook&& other) noexcept {
    if (this != &other) {
        release();
        vector_ = other.vector_;
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void InterruptHook::release() {
    if (id_ == 0) return;
    auto& chain = vectors().chains[vector_];
    std::erase_if(chain, [this](const Hooked& h) { return h.id == id_; });
    id_ = 0;
}

FarEntry::FarEntry(FarEntryHandler handler) {
    Vectors& v = vectors();
    // The offset is only a key, with no code behind it: the first entry gets 0100h, the second
    // 0110h. Releasing an entry does not step the counter back.
    address_ = FarPtr{v.nextEntry, kEntryCodeSelector};
    v.nextEntry = static_cast<uint16>(v.nextEntry + 0x10);
    v.entries[address_.offset] = std::move(handler);
}

FarEntry::~FarEntry() { release(); }

FarEntry::FarEntry(FarEntry&& other) noexcept : address_(other.address_) { other.address_ = FarPtr{0, 0}; }

FarEntry& FarEntry::operator=(FarEntry&& other) noexcept {
    if (this != &other) {
        release();
        address_ = other.address_;
        other.address_ = FarPtr{0, 0};
    }
    return *this;
}

void FarEntry::release() {
    if (address_.selector == kEntryCodeSelector) vectors().entries.erase(address_.offset);
    address_ = FarPtr{0, 0};
}

void interrupt(uint8_t vector, NWRegisterBlock& regs) {
    ensureMachine();
    auto it = vectors().chains.find(vector);
    if (it == vectors().chains.end()) return;
    // Copy the chain: a handler may hook or unhook (a program loading a driver) while it runs.
    std::vector<Hooked> chain = it->second;
    // A handler that returns false passes the call to the next older one, with any changes it made
    // to regs. One unhooked during this run is still called from the copy.
    for (auto h = chain.rbegin(); h != chain.rend(); ++h) {
        if (h->handler(regs)) return;
    }
}

bool farCall(FarPtr entry, NWRegisterBlock& regs, std::span<const uint16> pushed) {
    ensureMachine();
    if (entry.selector != kEntryCodeSelector) return false;
    auto it = vectors().entries.find(entry.offset);
    if (it == vectors().entries.end()) return false;
    // Copied so that the handler can release its own entry while it runs.
    FarEntryHandler handler = it->second;
    handler(regs, pushed);
    return true;
}

}  // namespace platform
