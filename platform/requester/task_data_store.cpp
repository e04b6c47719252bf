/*
 * Keeps tagged byte strings in a vector and zeroes their old bytes before the memory is dropped or
 * replaced. Both writers go through entryFor, which checks the limits and finds or makes the
 * entry, and then through place, which grows it and copies the bytes in. The first login pad sets
 * aside the bytes it covers, later plain writes keep that copy current, and persistentBytes lays
 * it back over the pad.
 */
#include "platform/requester/task_data_store.h"

#include <algorithm>
#include <cstring>

namespace platform::requester {

void wipeBytes(std::span<uint8_t> bytes) {
    if (bytes.empty()) return;
    explicit_bzero(bytes.data(), bytes.size());
}

TaskDataStore::~TaskDataStore() { wipe(); }

TaskDataStore& TaskDataStore::operator=(const TaskDataStore& other) {
    if (this != &other) {
        // Wiped first because the vector's own assignment would reuse or free the old buffers
        // without zeroing them. The self-check matters for the same reason: wiping would destroy
        // the source.
        wipe();
        entries_ = other.entries_;
    }
    return *this;
}

TaskDataStore& TaskDataStore::operator=(TaskDataStore&& other) noexcept {
    if (this != &other) {
        wipe();
        entries_ = std::move(other.entries_);
        // The standard leaves a moved-from vector's contents unspecified, so the source is emptied
        // explicitly.
        other.entries_.clear();
    }
    return *this;
}

void TaskDataStore::wipe() {
    for (auto& e : entries_) wipeBytes(e.bytes);
    entries_.clear();
}

const TdsEntry* TaskDataStore::find(uint16_t tag) const {
    for (const auto& e : entries_)
        if (e.tag == tag) return &e;
    return nullptr;
}

TdsEntry* TaskDataStore::entryFor(uint16_t tag, std::size_t end) {
    // Tested before the lookup, so a refused write leaves no empty entry behind. Eight bytes at
    // 2040 end at 2048 and pass; at 2041 they end at 2049 and fail.
    if (end > kTdsEntryLimit) return nullptr;
    auto it = std::find_if(entries_.begin(), entries_.end(), [tag](const TdsEntry& e) { return e.tag == tag; });
    if (it != entries_.end()) return &*it;
    if (entries_.size() >= kTdsEntries) return nullptr;
    // Adding a tag may move the vector's storage, so pointers from an earlier find or entryFor
    // must not be kept across it.
    entries_.push_back(TdsEntry{tag, {}, std::nullopt});
    return &entries_.back();
}

bool TaskDataStore::write(uint16_t tag, uint16_t offset, std::span<const uint8_t> bytes) {
    std::size_t end = std::size_t(offset) + bytes.size();
    TdsEntry* entry = entryFor(tag, end);
    if (entry == nullptr) return false;
    if (entry->beneathPad) {
        // Only the overlap with the pad is updated: three bytes written at 2040 replace indexes 1
        // to 3 and leave 0 and 4 to 7 alone.
        for (std::size_t i = 0; i < kLoginPadBytes; ++i) {
            std::size_t at = kLoginPadOffset + i;
            if (at >= offset && at < end) (*entry->beneathPad)[i] = bytes[at - offset];
        }
    }
    place(*entry, offset, bytes);
    return true;
}

bool TaskDataStore::writeLoginPad(std::span<const uint8_t> pad) {
    if (pad.size() != kLoginPadBytes) return write(kLoginRecordTag, kLoginPadOffset, pad);
    TdsEntry* entry = entryFor(kLoginRecordTag, kLoginPadOffset + kLoginPadBytes);
    if (entry == nullptr) return false;
    // A second pad must not save again, or the first pad would be taken for the bytes beneath and
    // reach the state file.
    if (!entry->beneathPad) {
        std::array<uint8_t, kLoginPadBytes> beneath{};
        for (std::size_t i = 0; i < kLoginPadBytes && kLoginPadOffset + i < entry->bytes.size(); ++i)
            beneath[i] = entry->bytes[kLoginPadOffset + i];
        entry->beneathPad = beneath;
    }
    place(*entry, kLoginPadOffset, pad);
    return true;
}

// The length is not cut back: a pad over a 100-byte record gives 2047 bytes here, zero from 100
// on.
std::vector<uint8_t> TaskDataStore::persistentBytes(const TdsEntry& entry) {
    std::vector<uint8_t> out = entry.bytes;
    if (entry.beneathPad)
        for (std::size_t i = 0; i < kLoginPadBytes && kLoginPadOffset + i < out.size(); ++i)
            out[kLoginPadOffset + i] = (*entry.beneathPad)[i];
    return out;
}

void TaskDataStore::place(TdsEntry& entry, std::size_t offset, std::span<const uint8_t> bytes) {
    const std::size_t end = offset + bytes.size();
    std::vector<uint8_t>& b = entry.bytes;
    if (b.size() < end) {
        // Grow into a fresh block so the old one can be wiped rather than left behind by the reallocation.
        std::vector<uint8_t> grown(end, 0);
        std::copy(b.begin(), b.end(), grown.begin());
        wipeBytes(b);
        b = std::move(grown);
    }
    // An empty span may carry a null pointer, which memcpy does not allow even for zero bytes.
    if (!bytes.empty()) std::memcpy(b.data() + offset, bytes.data(), bytes.size());
}

void TaskDataStore::erase(uint16_t tag) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [tag](const TdsEntry& e) { return e.tag == tag; });
    if (it == entries_.end()) return;
    wipeBytes(it->bytes);
    entries_.erase(it);
}

}  // namespace platform::requester
