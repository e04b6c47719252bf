#include "server/verbs/service.h"

#include <array>
#include <ctime>
#include <string>

namespace dsserver::verbs {
namespace {

struct VerbEntry {
    std::uint32_t verb;
    Bytes (*handler)(VerbContext&);
    std::size_t largestRequest;  // verb data, with room to spare over what a workstation sends
};

// A name of 256 characters with its fields; an envelope holds one RSA block or two for its key and a
// payload under it of a few bytes (verify), about 1 kB (finish login: a 1024-byte pad) or a private
// key blob of under 1 kB (change).
constexpr std::array kVerbs = {
    VerbEntry{kVerbResolveName, resolveName, 1024},        VerbEntry{kVerbRead, readAttribute, 256},
    VerbEntry{kVerbServerName, serverName, 16},            VerbEntry{kVerbChangePassword, changePassword, 4096},
    VerbEntry{kVerbVerifyPassword, verifyPassword, 1024},  VerbEntry{kVerbBeginLogin, beginLogin, 64},
    VerbEntry{kVerbFinishLogin, finishLogin, 4096},
};
// Enough for any verb this server does not serve to be told so.
constexpr std::size_t kLargestUnknownRequest = 64;

std::int64_t systemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

struct RefusalName {
    int code;
    const char* name;
};
constexpr std::array kRefusalNames = {
    RefusalName{DSS_NO_SUCH_ENTRY, "no such entry"},
    RefusalName{DSS_NO_SUCH_ATTRIBUTE, "no such attribute"},
    RefusalName{DSS_TRY_NEXT_REFERRAL, "not held here"},
    RefusalName{DSS_FAILED_PROOF, "wrong password"},
    RefusalName{DSS_UNPARSEABLE_REQUEST, "unparseable"},
    RefusalName{DSS_UNKNOWN_VERB, "unknown verb"},
    RefusalName{DSS_BAD_MESSAGE_HEADER, "bad message header"},
    RefusalName{DSS_BAD_ENVELOPE, "bad envelope"},
    RefusalName{DSS_NO_CHALLENGE, "no challenge"},
    RefusalName{DSS_CHALLENGE_USED, "challenge used"},
    RefusalName{DSS_CHALLENGE_EXPIRED, "challenge expired"},
    RefusalName{DSS_CHALLENGE_OTHER_ENTRY, "challenge of another entry"},
    RefusalName{DSS_CHALLENGE_MISMATCH, "another challenge"},
    RefusalName{DSS_ACCOUNT_LOCKED, "account locked"},
    RefusalName{DSS_PASSWORD_TOO_SHORT, "too short"},
    RefusalName{DSS_PASSWORD_REUSED, "reused"},
    RefusalName{DSS_KEY_MISMATCH, "another key"},
    RefusalName{DSS_BAD_KEY_BLOB, "bad key blob"},
    RefusalName{DSS_NOT_A_USER, "not a user"},
    RefusalName{DSS_STORE_FAILURE, "store failure"},
    RefusalName{DSS_UNSUPPORTED_REQUEST, "unsupported"},
};

}  // namespace

void add(ServiceCounters& total, const ServiceCounters& c) {
    total.requests += c.requests;
    total.refused += c.refused;
    total.unknownVerb += c.unknownVerb;
    for (const auto& [code, n] : c.refusals) total.refusals[code] += n;
}

std::string refusalSummary(const ServiceCounters& c) {
    std::string out;
    for (auto it = c.refusals.rbegin(); it != c.refusals.rend(); ++it) {
        const char* name = "refused";
        for (const auto& r : kRefusalNames)
            if (r.code == it->first) name = r.name;
        if (!out.empty()) out += ", ";
        out += std::to_string(it->second) + " " + name + " (" + std::to_string(it->first) + ")";
    }
    return out.empty() ? "none" : out;
}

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

std::size_t DirectoryService::largestRequest(std::uint32_t verb) const {
    for (const auto& v : kVerbs)
        if (v.verb == verb) return v.largestRequest;
    return kLargestUnknownRequest;
}

Bytes DirectoryService::run(const wire::DirectoryCall& call, Clock::time_point now) {
    ++counters_.requests;
    for (const auto& v : kVerbs) {
        if (v.verb != call.verb) continue;
        VerbContext c{call, *store_, settings_, identity_, challenges_, now, wallClock_()};
        Bytes reply = v.handler(c);
        if (reply.size() >= 4 && get32(reply.data()) != 0) {
            ++counters_.refused;
            ++counters_.refusals[static_cast<std::int32_t>(get32(reply.data()))];
        }
        return reply;
    }
    ++counters_.unknownVerb;
    ++counters_.refusals[DSS_UNKNOWN_VERB];
    return refusal(DSS_UNKNOWN_VERB);
}

}  // namespace dsserver::verbs
