/*
 * Keeps the challenges in a table by connection and enforces the order of their use. issue()
 * overwrites the connection's slot; take() tests entry, order and age, and hands out a pointer
 * into the table, good until that slot is erased.
 */
#include "server/verbs/challenges.h"

#include "dscodes.h"

namespace dsserver::verbs {

void Challenges::issue(std::uint16_t connection, std::uint32_t entryId, const std::array<std::uint8_t, 4>& value,
                       Clock::time_point now, std::span<const std::uint8_t> storedHash) {
    table_[connection] = Challenge{entryId, value, now, false, false, {storedHash.begin(), storedHash.end()}};
}

int16 Challenges::take(std::uint16_t connection, std::uint32_t entryId, ChallengeUse use, Clock::time_point now,
                       Challenge*& out) {
    out = nullptr;
    auto it = table_.find(connection);
    if (it == table_.end()) return DSS_NO_CHALLENGE;
    Challenge& c = it->second;
    if (c.entryId != entryId) return DSS_CHALLENGE_OTHER_ENTRY;
    // A finish login proves the challenge once; the change must follow it, the verification may not.
    if (use == ChallengeUse::change && !c.proved) return DSS_NO_CHALLENGE;
    bool usable = !c.spent && (use == ChallengeUse::change || !c.proved);
    if (!usable) return DSS_CHALLENGE_USED;
    if (now - c.issued > lifetime_) {
        table_.erase(it);
        return DSS_CHALLENGE_EXPIRED;
    }
    // Spent before the proof is checked, so a wrong proof uses it up too. A change passes only if
    // spent was cleared and proved set after the finish login.
    c.spent = true;
    out = &c;
    return NW_SUCCESS;
}

}  // namespace dsserver::verbs
