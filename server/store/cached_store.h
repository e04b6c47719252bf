// One worker's view of its store while it serves messages: what changes rarely (partitions, servers,
// entries, external references, certificates, users' rows) is kept in memory between messages, and
// each message reads under one snapshot of the store. The whole memory is dropped when the snapshot
// shows that anything was committed since the last message, by this worker, another worker or an
// administrator's process, so a cached row is never older than the message's snapshot.
//
// The messages of one batch (those that had all arrived when the first of them was run) may share a
// snapshot: it is taken after every one of them arrived, so each still sees all that was committed
// before it came.
//
// Writes go through to the store after the message's snapshot is let go (a write takes a transaction
// of its own); the next snapshot counts them as a change like any other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/store/records.h"
#include "server/store/store.h"

namespace dsserver::store {

// Each memo keeps at most this many keys, hits and misses alike, so that requests for many names
// that do not exist cannot grow a worker's memory without bound; a full memo starts again.
inline constexpr std::size_t kMaxCachedKeys = 4096;

class CachedStore {
public:
    explicit CachedStore(Store& store) : store_(store) {}
    CachedStore(const CachedStore&) = delete;
    CachedStore& operator=(const CachedStore&) = delete;
    ~CachedStore() { releaseSnapshot(); }

    // The bounds of one message: its reads share one snapshot of the store, taken at the first read.
    // beginMessage() always starts a new one; joinBatch() carries on the batch's, if one is open.
    void beginMessage();
    void joinBatch();
    void endMessage();
    // The bounds of a batch of messages that arrived together: the snapshot outlives each message
    // until the batch ends (or a write lets it go).
    void beginBatch() { batch_ = true; }
    void endBatch();
    // The next read takes a new snapshot.
    void releaseSnapshot();

    const std::vector<Partition>& partitions();
    std::optional<Entry> entryByName(const std::string& name);
    std::optional<Entry> entryById(std::uint32_t id);
    std::optional<Bytes> certificateOf(std::uint32_t entryId);
    std::optional<ServerRecord> server(const std::string& name);
    std::optional<std::uint32_t> externalReference(const std::string& name);
    std::optional<User> user(std::uint32_t entryId);

    bool recordFailure(std::uint32_t entryId, std::int64_t now, const Lockout& lockout, const AuditRecord& audit);
    bool clearFailures(std::uint32_t entryId);
    bool audit(const AuditRecord& record);
    ChangeResult changePassword(std::uint32_t entryId, std::span<const std::uint8_t> oldHash,
                                std::span<const std::uint8_t> newHash, const Bytes& newKey, unsigned history,
                                std::int64_t now, const AuditRecord& audit);

    Store& store() { return store_; }
    // How many reads through this memory have failed so far. A read that failed gives the same empty
    // answer as one that found nothing: such answers are not kept, and a message that met one is not
    // the store's answer.
    std::uint64_t readFailures() const { return failed_.count; }

private:
    struct ReadFailures {
        const Database& db;
        std::uint64_t count = 0;
        // Whether the load failed a statement of the connection.
        template <typename Load>
        bool during(Load load) {
            const std::uint64_t before = db.failures();
            load();
            if (db.failures() == before) return false;
            ++count;
            return true;
        }
    };
    template <typename Key, typename Value>
    struct Memo {
        std::unordered_map<Key, Value> values;
        template <typename Load>
        Value get(const Key& key, Load load, ReadFailures& failed) {
            if (auto it = values.find(key); it != values.end()) return it->second;
            Value v;
            if (failed.during([&] { v = load(); })) return v;
            if (values.size() >= kMaxCachedKeys) values.clear();
            values.emplace(key, v);
            return v;
        }
    };

    // Takes the message's snapshot if it has none yet, and forgets everything when the store changed.
    void snapshot();
    void forget();

    Store& store_;
    ReadFailures failed_{store_.database()};
    std::vector<Partition> unkept_;  // partitions read by a read that failed
    bool batch_ = false;
    bool inMessage_ = false;
    bool reading_ = false;
    std::optional<std::uint64_t> seen_;  // the store's change stamp the memory belongs to
    std::optional<std::vector<Partition>> partitions_;
    Memo<std::string, std::optional<Entry>> entriesByName_;
    Memo<std::uint32_t, std::optional<Entry>> entriesById_;
    Memo<std::uint32_t, std::optional<Bytes>> certificates_;
    Memo<std::string, std::optional<ServerRecord>> servers_;
    Memo<std::string, std::optional<std::uint32_t>> externalReferences_;
    Memo<std::uint32_t, std::optional<User>> users_;
};

// The message's bounds, however the handler returns.
class MessageReads {
public:
    explicit MessageReads(CachedStore& store) : store_(store) { store_.joinBatch(); }
    ~MessageReads() { store_.endMessage(); }
    MessageReads(const MessageReads&) = delete;
    MessageReads& operator=(const MessageReads&) = delete;

private:
    CachedStore& store_;
};

}  // namespace dsserver::store
