// One worker's directory service: it turns a whole request message into its reply by the verb's
// handler, over the worker's own store connection and copy of the server key. Not shared between
// threads; the store's transactions are what the workers share.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "server/crypto/rsa_key.h"
#include "server/store/cached_store.h"
#include "server/store/store.h"
#include "server/verbs/challenges.h"
#include "server/verbs/verb.h"
#include "server/wire/packet_handler.h"

namespace dsserver::verbs {

struct ServiceCounters {
    std::uint64_t requests = 0, refused = 0, unknownVerb = 0;
};

class DirectoryService : public wire::MessageService {
public:
    // Nothing (and a reason) when the store holds no usable identity for this server.
    static std::unique_ptr<DirectoryService> open(std::unique_ptr<store::Store> store, std::string& error);
    ~DirectoryService() override;

    Bytes run(const wire::DirectoryCall& call, Clock::time_point now) override;
    void connectionClosed(std::uint16_t connection) override { challenges_.forget(connection); }
    std::size_t largestRequest(std::uint32_t verb) const override;
    // The requests of one batch share one snapshot of the store.
    void batchBegins() override { cache_.beginBatch(); }
    void batchEnds() override { cache_.endBatch(); }

    // From any thread: the settings are read again from the store before the next request.
    void reloadSettings() { reloadAsked_.store(true); }

    // Tests move the wall clock of lockouts and the audit.
    void setWallClock(std::function<std::int64_t()> clock) { wallClock_ = std::move(clock); }
    store::Store& store() { return *store_; }
    const ServiceCounters& counters() const { return counters_; }
    const Identity& identity() const { return identity_; }

private:
    // The reply of a message during which a read of the store failed.
    Bytes afterStoreFailure(const wire::DirectoryCall& call, const Bytes& reply);
    // The log's share of a reply: each change, each store failure, and the refusals counted.
    void logOutcome(const wire::DirectoryCall& call, const Bytes& reply);
    DirectoryService(std::unique_ptr<store::Store> store, crypto::RsaKey key, store::Settings settings);

    std::unique_ptr<store::Store> store_;
    store::CachedStore cache_;
    crypto::RsaKey key_;
    crypto::PrivateOperation operation_;
    store::Settings settings_;
    Identity identity_;
    Challenges challenges_;
    ServiceCounters counters_;
    std::function<std::int64_t()> wallClock_;
    std::atomic<bool> reloadAsked_{false};
};

}  // namespace dsserver::verbs
