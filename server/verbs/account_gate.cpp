#include "server/verbs/account_gate.h"

#include <array>
#include <unordered_map>

namespace dsserver::verbs {
namespace {

// Refused proofs of one account the store could not record.
struct Unrecorded {
    unsigned failures = 0;
    std::int64_t first = 0;
    std::int64_t lockedUntil = 0;
};

// A fixed table of locks: accounts share a stripe by their entry ID, so the table never grows. Its
// map holds an account only while the store has refused to record one of its failures.
struct Stripe {
    std::mutex mutex;
    std::atomic<std::uint64_t> written{0};
    std::unordered_map<std::uint32_t, Unrecorded> kept;
};
constexpr std::size_t kStripes = 64;
std::array<Stripe, kStripes> stripes;

Stripe& stripeOf(std::uint32_t entryId) { return stripes[entryId % kStripes]; }

bool inWindow(unsigned failures, std::int64_t first, std::int64_t now, const store::Lockout& lockout) {
    return failures != 0 && now - first < lockout.windowSeconds;
}

}  // namespace

AccountGate::AccountGate(std::uint32_t entryId) : entryId_(entryId), lock_(stripeOf(entryId).mutex) {}

std::uint64_t AccountGate::outcomesWritten(std::uint32_t entryId) {
    return stripeOf(entryId).written.load(std::memory_order_acquire);
}

bool AccountGate::writtenSince(std::uint64_t seen) const { return outcomesWritten(entryId_) != seen; }

void AccountGate::written() { stripeOf(entryId_).written.fetch_add(1, std::memory_order_release); }

bool AccountGate::locked(const store::User& stored, std::int64_t now, const store::Lockout& lockout) {
    if (stored.lockedUntil > now) return true;
    auto& kept = stripeOf(entryId_).kept;
    auto it = kept.find(entryId_);
    if (it == kept.end()) return false;
    if (it->second.lockedUntil > now) return true;
    if (!inWindow(it->second.failures, it->second.first, now, lockout)) kept.erase(it);
    return false;
}

void AccountGate::countFailure(const store::User& stored, bool recorded, std::int64_t now,
                               const store::Lockout& lockout) {
    auto& kept = stripeOf(entryId_).kept;
    auto it = kept.find(entryId_);
    // With nothing kept here, the store counts and locks on its own.
    if (recorded && (it == kept.end() || !inWindow(it->second.failures, it->second.first, now, lockout))) return;
    Unrecorded& k = it != kept.end() ? it->second : kept[entryId_];
    if (!recorded) {
        if (!inWindow(k.failures, k.first, now, lockout)) {
            k.failures = 0;
            k.first = now;
        }
        ++k.failures;
    }
    const unsigned inStore = (inWindow(stored.failures, stored.firstFailure, now, lockout) ? stored.failures : 0) +
                             (recorded ? 1 : 0);
    if (lockout.attempts != 0 && inStore + k.failures >= lockout.attempts) {
        k.lockedUntil = now + lockout.lockSeconds;
        k.failures = 0;
    }
}

void AccountGate::clear() { stripeOf(entryId_).kept.erase(entryId_); }

}  // namespace dsserver::verbs
