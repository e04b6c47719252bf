// The lockout as one step. A proof for an account is read, checked and counted while the account's
// gate is held, and every worker of the process passes the same gate, so however many proofs arrive
// at once no more are checked than the attempts allow. Refused proofs the store cannot record are
// counted here as well, so the lockout holds while the store refuses writes.
//
// The gate is this process's: servers sharing one store across processes are not serialised by it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "server/store/records.h"

namespace dsserver::verbs {

class AccountGate {
public:
    explicit AccountGate(std::uint32_t entryId);
    AccountGate(const AccountGate&) = delete;
    AccountGate& operator=(const AccountGate&) = delete;

    // How many times the lockout state of the accounts sharing this one's gate has been written by
    // this process. Taken before a message's first read, an unchanged count at the gate shows that
    // the message's snapshot already holds every outcome recorded here: the row need not be read again.
    static std::uint64_t outcomesWritten(std::uint32_t entryId);
    bool writtenSince(std::uint64_t seen) const;
    // After each write of the account's count or lock (whether or not the store took it).
    void written();

    // Whether the account is locked at `now`, by its stored row (read under the gate) or by refused
    // proofs the store did not record.
    bool locked(const store::User& stored, std::int64_t now, const store::Lockout& lockout);
    // A refused proof: `stored` is the row read before it, `recorded` whether the store counted it.
    // Failures kept here add to the stored count, and lock the account here when the sum reaches
    // the attempts.
    void countFailure(const store::User& stored, bool recorded, std::int64_t now, const store::Lockout& lockout);
    // A proof that checked: the count kept here starts again.
    void clear();

private:
    std::uint32_t entryId_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace dsserver::verbs
