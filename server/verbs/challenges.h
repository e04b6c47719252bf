// Login challenges: one per connection, for the entry it was issued to, good for one exchange (a
// verification, or a finish login and the change that follows it) and for a limited time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "dstypes.h"
#include "server/crypto/secure_bytes.h"

namespace dsserver::verbs {

using Clock = std::chrono::steady_clock;

enum class ChallengeUse : std::uint8_t {
    verify,       // verb 56: the whole exchange
    finishLogin,  // verb 58: leaves the challenge proved, for the change that follows
    change,       // verb 55: the end of the exchange
};

struct Challenge {
    std::uint32_t entryId = 0;
    std::array<std::uint8_t, 4> value{};
    Clock::time_point issued;
    bool proved = false;  // a finish login succeeded on it
    bool spent = false;
    // The password hash stored when the challenge was issued: a proof by it after an administrator
    // has set a new password is stale, not a guess.
    crypto::SecureBytes issuedHash;
};

class Challenges {
public:
    explicit Challenges(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

    // Replaces whatever challenge the connection had.
    void issue(std::uint16_t connection, std::uint32_t entryId, const std::array<std::uint8_t, 4>& value,
               Clock::time_point now, std::span<const std::uint8_t> storedHash = {});

    // Checks the connection's challenge for this entry and use, and spends it; a finish login that
    // then succeeds marks it proved. 0, or the refusal code; `out` is set on success.
    int16 take(std::uint16_t connection, std::uint32_t entryId, ChallengeUse use, Clock::time_point now, Challenge*& out);

    void forget(std::uint16_t connection) { table_.erase(connection); }
    std::size_t size() const { return table_.size(); }
    std::chrono::seconds lifetime() const { return lifetime_; }
    void setLifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime; }

private:
    std::chrono::seconds lifetime_;
    std::unordered_map<std::uint16_t, Challenge> table_;
};

}  // namespace dsserver::verbs
