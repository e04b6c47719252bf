// The task data store: a few byte strings addressed by a 16-bit tag, read and written as byte ranges.
// It outlives the program; the login program leaves its record in tag 110h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::requester {

inline constexpr std::size_t kTdsEntryLimit = 2048;  // bytes one entry may grow to
inline constexpr std::size_t kTdsEntries = 16;       // tags the store can hold
inline constexpr uint16_t kLoginRecordTag = 0x0110;
// Behind the login record, key retrieval leaves 8 bytes of its login pad: a secret of the session
// that lives in the requester's memory only and is never written to the workstation's state file.
inline constexpr std::size_t kLoginPadOffset = 2039;
inline constexpr std::size_t kLoginPadBytes = 8;

struct TdsEntry {
    uint16_t tag = 0;
    std::vector<uint8_t> bytes;
    // Once key retrieval has left its pad in this entry: what lay beneath the pad's bytes (zeros where
    // the entry was shorter), which the state file holds in their place. A later write over those
    // bytes puts its own there too: they are then no longer the pad's.
    std::optional<std::array<uint8_t, kLoginPadBytes>> beneathPad;
};

class TaskDataStore {
public:
    TaskDataStore() = default;
    ~TaskDataStore();
    TaskDataStore(const TaskDataStore&) = default;
    TaskDataStore& operator=(const TaskDataStore& other);
    TaskDataStore(TaskDataStore&&) = default;
    TaskDataStore& operator=(TaskDataStore&& other) noexcept;

    const TdsEntry* find(uint16_t tag) const;
    // Writes the bytes at offset, growing the entry (zero-filled) as needed; false when it would pass
    // kTdsEntryLimit or the store has no room for a new tag. Nothing changes on false.
    bool write(uint16_t tag, uint16_t offset, std::span<const uint8_t> bytes);
    // Key retrieval's write of its pad: kLoginPadBytes at kLoginPadOffset of the login record, kept in
    // memory only. False as write's.
    bool writeLoginPad(std::span<const uint8_t> pad);
    // The entry's bytes as the state file keeps them: the pad's replaced by what lay beneath them.
    static std::vector<uint8_t> persistentBytes(const TdsEntry& entry);
    void erase(uint16_t tag);
    const std::vector<TdsEntry>& entries() const { return entries_; }

private:
    void wipe();
    // The entry of the tag, made when absent; null when end passes kTdsEntryLimit or no tag is free.
    TdsEntry* entryFor(uint16_t tag, std::size_t end);
    // Writes the bytes at offset, growing the entry (zero-filled) as needed.
    static void place(TdsEntry& entry, std::size_t offset, std::span<const uint8_t> bytes);
    std::vector<TdsEntry> entries_;
};

// Zeroes memory in a way the compiler may not drop; the store may hold key material of the login.
void wipeBytes(std::span<uint8_t> bytes);

}  // namespace platform::requester
