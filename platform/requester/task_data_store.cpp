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
        wipe();
        entries_ = other.entries_;
    }
    return *this;
}

TaskDataStore& TaskDataStore::operator=(TaskDataStore&& other) noexcept {
    if (this != &other) {
        wipe();
        entries_ = std::move(other.entries_);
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

bool TaskDataStore::write(uint16_t tag, uint16_t offset, std::span<const uint8_t> bytes) {
    std::size_t end = std::size_t(offset) + bytes.size();
    if (end > kTdsEntryLimit) return false;
    auto it = std::find_if(entries_.begin(), entries_.end(), [tag](const TdsEntry& e) { return e.tag == tag; });
    if (it == entries_.end()) {
        if (entries_.size() >= kTdsEntries) return false;
        entries_.push_back(TdsEntry{tag, {}});
        it = entries_.end() - 1;
    }
    std::vector<uint8_t>& b = it->bytes;
    if (b.size() < end) {
        // Grow into a fresh block so the old one can be wiped rather than left behind by the reallocation.
        std::vector<uint8_t> grown(end, 0);
        std::copy(b.begin(), b.end(), grown.begin());
        wipeBytes(b);
        b = std::move(grown);
    }
    if (!bytes.empty()) std::memcpy(b.data() + offset, bytes.data(), bytes.size());
    return true;
}

void TaskDataStore::erase(uint16_t tag) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [tag](const TdsEntry& e) { return e.tag == tag; });
    if (it == entries_.end()) return;
    wipeBytes(it->bytes);
    entries_.erase(it);
}

}  // namespace platform::requester
