#include "server/store/cached_store.h"

#include "server/store/names.h"

namespace dsserver::store {

void CachedStore::beginMessage() {
    releaseSnapshot();
    inMessage_ = true;
}

void CachedStore::joinBatch() {
    if (!batch_) releaseSnapshot();
    inMessage_ = true;
}

void CachedStore::endMessage() {
    if (!batch_) releaseSnapshot();
    inMessage_ = false;
}

void CachedStore::endBatch() {
    batch_ = false;
    releaseSnapshot();
}

void CachedStore::snapshot() {
    if (reading_) return;
    std::optional<std::uint64_t> stamp = inMessage_ ? store_.beginReads() : std::nullopt;
    reading_ = stamp.has_value();
    // Without a snapshot nothing tells whether the memory is still true: it starts again.
    if (!stamp || stamp != seen_) forget();
    seen_ = stamp;
}

void CachedStore::releaseSnapshot() {
    if (reading_) store_.endReads();
    reading_ = false;
}

void CachedStore::forget() {
    partitions_.reset();
    entriesByName_.values.clear();
    entriesById_.values.clear();
    certificates_.values.clear();
    servers_.values.clear();
    externalReferences_.values.clear();
    users_.values.clear();
}

const std::vector<Partition>& CachedStore::partitions() {
    snapshot();
    if (partitions_) return *partitions_;
    std::vector<Partition> read;
    if (failed_.during([&] { read = store_.partitions(); })) return unkept_ = std::move(read);
    partitions_ = std::move(read);
    return *partitions_;
}

std::optional<Entry> CachedStore::entryByName(const std::string& name) {
    snapshot();
    return entriesByName_.get(nameKey(name), [&] { return store_.entryByName(name); }, failed_);
}

std::optional<Entry> CachedStore::entryById(std::uint32_t id) {
    snapshot();
    return entriesById_.get(id, [&] { return store_.entryById(id); }, failed_);
}

std::optional<Bytes> CachedStore::certificateOf(std::uint32_t entryId) {
    snapshot();
    return certificates_.get(entryId, [&] { return store_.certificateOf(entryId); }, failed_);
}

std::optional<ServerRecord> CachedStore::server(const std::string& name) {
    snapshot();
    return servers_.get(nameKey(name), [&] { return store_.server(name); }, failed_);
}

std::optional<std::uint32_t> CachedStore::externalReference(const std::string& name) {
    snapshot();
    return externalReferences_.get(nameKey(name), [&] { return store_.externalReference(name); }, failed_);
}

std::optional<User> CachedStore::user(std::uint32_t entryId) {
    snapshot();
    return users_.get(entryId, [&] { return store_.user(entryId); }, failed_);
}

bool CachedStore::recordFailure(std::uint32_t entryId, std::int64_t now, const Lockout& lockout,
                                const AuditRecord& audit) {
    releaseSnapshot();  // a write takes a transaction of its own
    return store_.recordFailure(entryId, now, lockout, audit);
}

bool CachedStore::clearFailures(std::uint32_t entryId) {
    releaseSnapshot();  // a write takes a transaction of its own
    return store_.clearFailures(entryId);
}

bool CachedStore::audit(const AuditRecord& record) {
    releaseSnapshot();  // a write takes a transaction of its own
    return store_.audit(record);
}

ChangeResult CachedStore::changePassword(std::uint32_t entryId, std::span<const std::uint8_t> oldHash,
                                         std::span<const std::uint8_t> newHash, const Bytes& newKey, unsigned history,
                                         std::int64_t now, const AuditRecord& audit) {
    releaseSnapshot();  // a write takes a transaction of its own
    return store_.changePassword(entryId, oldHash, newHash, newKey, history, now, audit);
}

}  // namespace dsserver::store
