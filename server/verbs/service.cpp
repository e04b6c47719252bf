#include "server/verbs/service.h"

#include <array>
#include <ctime>

namespace dsserver::verbs {
namespace {

struct VerbEntry {
    std::uint32_t verb;
    Bytes (*handler)(VerbContext&);
};

constexpr std::array kVerbs = {
    VerbEntry{kVerbResolveName, resolveName},       VerbEntry{kVerbRead, readAttribute},
    VerbEntry{kVerbServerName, serverName},         VerbEntry{kVerbChangePassword, changePassword},
    VerbEntry{kVerbVerifyPassword, verifyPassword}, VerbEntry{kVerbBeginLogin, beginLogin},
    VerbEntry{kVerbFinishLogin, finishLogin},
};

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
      key_(std::move(key)),
      operation_(key_),
      settings_(settings),
      challenges_(std::chrono::seconds(settings.challengeSeconds)),
      wallClock_(systemSeconds) {
    identity_.key = &operation_;
}

DirectoryService::~DirectoryService() = default;

Bytes DirectoryService::run(const wire::DirectoryCall& call, Clock::time_point now) {
    ++counters_.requests;
    // A shared store that cannot be reached answers nothing truthfully: refused before any verb reads.
    if (!store_->reachable()) {
        ++counters_.refused;
        return refusal(DSS_STORE_FAILURE);
    }
    for (const auto& v : kVerbs) {
        if (v.verb != call.verb) continue;
        VerbContext c{call, *store_, settings_, identity_, challenges_, now, wallClock_()};
        Bytes reply = v.handler(c);
        if (reply.size() >= 4 && get32(reply.data()) != 0) ++counters_.refused;
        return reply;
    }
    ++counters_.unknownVerb;
    return refusal(DSS_UNKNOWN_VERB);
}

}  // namespace dsserver::verbs
