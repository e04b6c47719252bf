#include "server/verbs/service.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <string>

#include "server/verbs/event_log.h"

namespace dsserver::verbs {
namespace {

struct VerbEntry {
    std::uint32_t verb;
    Bytes (*handler)(VerbContext&);
    std::size_t largestRequest;  // verb data, with room to spare over what a workstation sends
    // A proof's account gate counts on a snapshot taken after the proof's message began: a proof
    // never reads under the snapshot of an earlier message of its batch.
    bool freshSnapshot = false;
};

// A name of 256 characters with its fields; an envelope holds one RSA block or two for its key and a
// payload under it of a few bytes (verify), about 1 kB (finish login: a 1024-byte pad) or a private
// key blob of under 1 kB (change).
constexpr std::array kVerbs = {
    VerbEntry{kVerbResolveName, resolveName, 1024},              VerbEntry{kVerbRead, readAttribute, 256},
    VerbEntry{kVerbServerName, serverName, 16},                  VerbEntry{kVerbChangePassword, changePassword, 4096, true},
    VerbEntry{kVerbVerifyPassword, verifyPassword, 1024, true},  VerbEntry{kVerbBeginLogin, beginLogin, 64},
    VerbEntry{kVerbFinishLogin, finishLogin, 4096, true},
};
// Enough for any verb this server does not serve to be told so.
constexpr std::size_t kLargestUnknownRequest = 64;

std::int64_t systemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

std::unique_ptr<DirectoryService> DirectoryService::open(std::unique_ptr<store::Store> store, std::string& error) {
    auto self = store->self();
    auto settings = store->settings();
    if (!self || !settings) {
        error = "the store holds no identity for this server";
        return nullptr;
    }
    auto key = crypto::RsaKey::fromDer(self->keyDer);
    if (!key) {
        error = "the server's key in the store cannot be read";
        return nullptr;
    }
    std::unique_ptr<DirectoryService> s(new DirectoryService(std::move(store), std::move(*key), *settings));
    s->identity_.server = self->server;
    s->identity_.certificate = self->certificate;
    return s;
}

DirectoryService::DirectoryService(std::unique_ptr<store::Store> store, crypto::RsaKey key, store::Settings settings)
    : store_(std::move(store)),
      cache_(*store_),
      key_(std::move(key)),
      operation_(key_),
      settings_(settings),
      challenges_(std::chrono::seconds(settings.challengeSeconds)),
      wallClock_(systemSeconds) {
    identity_.key = &operation_;
}

DirectoryService::~DirectoryService() = default;

std::size_t DirectoryService::largestRequest(std::uint32_t verb) const {
    for (const auto& v : kVerbs)
        if (v.verb == verb) return v.largestRequest;
    return kLargestUnknownRequest;
}

Bytes DirectoryService::run(const wire::DirectoryCall& call, Clock::time_point now) {
    if (reloadAsked_.exchange(false)) {
        cache_.releaseSnapshot();  // the settings as they are now, not as the batch's snapshot saw them
        if (auto s = store_->settings()) {
            settings_ = *s;
            challenges_.setLifetime(std::chrono::seconds(s->challengeSeconds));
        }
    }
    ++counters_.requests;
    // A shared store that cannot be reached answers nothing truthfully: refused before any verb reads.
    if (!store_->reachable()) {
        ++counters_.refused;
        return refusal(DSS_STORE_FAILURE);
    }
    for (const auto& v : kVerbs) {
        if (v.verb != call.verb) continue;
        if (v.freshSnapshot) cache_.releaseSnapshot();
        const std::uint64_t failures = cache_.readFailures();
        Bytes reply;
        {
            store::MessageReads reads(cache_);
            VerbContext c{call, cache_, settings_, identity_, challenges_, now, wallClock_()};
            reply = v.handler(c);
        }
        if (cache_.readFailures() != failures) reply = afterStoreFailure(call, reply);
        logOutcome(call, reply);
        return reply;
    }
    ++counters_.unknownVerb;
    countRefusal(DSS_UNKNOWN_VERB);
    return refusal(DSS_UNKNOWN_VERB);
}

Bytes DirectoryService::afterStoreFailure(const wire::DirectoryCall& call, const Bytes& reply) {
    // A batch's snapshot does not outlive the connection it was on.
    cache_.releaseSnapshot();
    // A change answered done has committed: that answer stands. Any other answer may rest on a read
    // that failed and looked like a row absent (no such entry, a wrong password): not the store's.
    const bool changed = call.verb == kVerbChangePassword && reply.size() >= 4 &&
                         static_cast<int16>(get32(reply.data())) == NW_SUCCESS;
    return changed ? reply : refusal(DSS_STORE_FAILURE);
}

void DirectoryService::logOutcome(const wire::DirectoryCall& call, const Bytes& reply) {
    if (reply.size() < 4) return;
    const auto code = static_cast<int16>(get32(reply.data()));
    if (code != NW_SUCCESS) {
        ++counters_.refused;
        countRefusal(code);
        if (code == DSS_STORE_FAILURE)
            logEvent("store failure on verb " + std::to_string(call.verb) + " from " + call.peer.text() + ": " +
                     store_->database().error());
        return;
    }
    if (call.verb != kVerbChangePassword || call.data.size() < 8) return;
    const std::uint32_t entryId = get32(call.data.data() + 4);
    auto entry = store_->entryById(entryId);
    char id[16];
    std::snprintf(id, sizeof id, "%08X", entryId);
    logEvent("password of " + (entry ? entry->name : std::string("entry ") + id) + " changed from " + call.peer.text());
}

}  // namespace dsserver::verbs
