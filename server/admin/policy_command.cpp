// dsserver policy DIR ...: the password policy of a partition or a user, and the lockout and challenge
// settings, changed after init. Policies take effect at the next request; a running server re-reads
// the settings on SIGHUP.
#include <cstdio>
#include <optional>

#include "server/admin/commands.h"
#include "server/admin/limits.h"
#include "server/admin/operator.h"
#include "server/admin/stores.h"
#include "server/admin/typed_names.h"
#include "server/store/names.h"

namespace dsserver::admin {
namespace {

// The upper bounds are not given here; parse quotes them from kNumbers when a value is refused.
constexpr const char* kPolicyHelp =
    "usage: dsserver policy DIR\n"
    "       dsserver policy DIR [--context CTX] NAME [--min-length N] [--history N] [--inherit]\n"
    "       dsserver policy DIR [--attempts N] [--window SECONDS] [--lock SECONDS] [--challenge SECONDS]\n"
    "Without options: the settings and every partition's policy. With NAME a partition's root: that\n"
    "partition's policy, in every store of DIR; with NAME a user: the user's own policy (--inherit: the\n"
    "partition's again). --min-length N is the least length of a new password, --history N how many\n"
    "earlier passwords may not come back (0 switches a rule off). --attempts (0: no lockout), --window\n"
    "and --lock set intruder detection, --challenge a login challenge's lifetime, in every store of\n"
    "DIR; a running server takes them on SIGHUP (systemctl reload dsserver@NAME). NAME is read as in\n"
    "dsserver user, against --context CTX or the root.\n";

// What the command line asked for. The numbers are optional so that 0 differs from not given:
// --attempts 0 makes settings() true and switches lockout off. parse sees to it that policy() and
// settings() never both hold.
struct PolicyOptions {
    std::optional<std::string> name;
    std::optional<unsigned> minLength, history, attempts, window, lock, challenge;
    bool inherit = false;
    NameContext context;
    bool policy() const { return minLength || history || inherit; }
    bool settings() const { return attempts || window || lock || challenge; }
};

// Ties a flag to the field it fills and to its inclusive range, so that parse treats all numbers
// alike. A new number needs a field, a row in kNumbers and a place in policy() or settings(),
// which choose the action.
struct NumberOption {
    const char* flag;
    std::optional<unsigned> PolicyOptions::*field;
    unsigned low, high;
};

// The first three may be 0, which switches the rule off; a time span must be at least one second.
constexpr NumberOption kNumbers[] = {
    {"--min-length", &PolicyOptions::minLength, 0, kMaxMinimumLength},
    {"--history", &PolicyOptions::history, 0, kMaxHistory},
    {"--attempts", &PolicyOptions::attempts, 0, kMaxLockAttempts},
    {"--window", &PolicyOptions::window, 1, kMaxLockoutSeconds},
    {"--lock", &PolicyOptions::lock, 1, kMaxLockoutSeconds},
    {"--challenge", &PolicyOptions::challenge, 1, kMaxChallengeSeconds},
};

int fail(const std::string& what) {
    std::fprintf(stderr, "dsserver policy: %s\n", what.c_str());
    return kExitFailed;
}

// An empty error on success; else what is wrong with the command line.
std::string parse(const Arguments& args, PolicyOptions& o) {
    // Starts at 1 because args[0] is DIR. An option given twice keeps its last value.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--inherit") {
            o.inherit = true;
            continue;
        }
        if (a == "--context") {
            if (i + 1 >= args.size()) return "--context takes a name context";
            o.context.name = args[++i];
            continue;
        }
        const NumberOption* n = nullptr;
        for (const auto& candidate : kNumbers)
            if (a == candidate.flag) n = &candidate;
        if (n != nullptr) {
            unsigned value = 0;
            // The value is looked at before the index moves, so a missing, malformed or
            // out-of-range value gives the same message: --min-length 128 is refused with "from 0
            // to 127".
            if (i + 1 >= args.size() || !parseNumber(args[i + 1], n->low, n->high, value))
                return a + " takes a whole number from " + std::to_string(n->low) + " to " + std::to_string(n->high);
            o.*(n->field) = value;
            ++i;
        } else if (!a.starts_with("-") && !o.name) {
            // The first word without a dash is NAME. A second one, like an unknown option, ends up
            // as unexpected.
            o.name = a;
        } else {
            return "unexpected " + a;
        }
    }
    // These checks wait until all arguments are read, so the order of options and NAME does not
    // matter.
    if (o.name && o.settings()) return "the settings are the whole server's: give them without NAME";
    if (!o.name && o.policy()) return "--min-length, --history and --inherit need a partition or user NAME";
    if (o.inherit && (o.minLength || o.history)) return "--inherit takes no --min-length or --history";
    return {};
}

std::string policyText(const store::Policy& p) {
    return "minimum length " + std::to_string(p.minimumLength) + ", " + std::to_string(p.history) + " earlier passwords barred";
}

// Reads only the first store: init writes the settings and the whole partition map into each one,
// and the changes below go to each one too.
int show(const std::string& dir) {
    std::string error;
    auto servers = storesIn(dir, error);
    if (servers.empty()) return fail(error);
    auto s = openStore(storePath(dir, servers.front()), error);
    auto settings = s ? s->settings() : std::nullopt;
    // Without a store, error already holds the reason; with one, the database has it.
    if (!settings) return fail(s ? "the settings cannot be read: " + s->database().error() : error);
    std::printf("lockout:       after %u refused proofs within %u s, for %u s%s\n", settings->lockout.attempts,
                settings->lockout.windowSeconds, settings->lockout.lockSeconds,
                settings->lockout.attempts == 0 ? " (off)" : "");
    std::printf("challenge:     %u s\n", settings->challengeSeconds);
    for (const auto& p : s->partitions()) {
        std::string servers;
        for (const auto& server : p.servers) servers += (servers.empty() ? "" : ", ") + server;
        std::printf("partition:     %s (%s): %s\n", p.root.c_str(), servers.c_str(), policyText(p.policy).c_str());
    }
    return kExitDone;
}

// Changes one store after another, each in a transaction of its own together with its audit row.
// If one fails, the stores before it keep the new settings; running the command again with the
// same options sets them all.
int setSettings(const std::string& dir, const PolicyOptions& o) {
    std::string error;
    auto servers = storesIn(dir, error);
    if (servers.empty()) return fail(error);
    for (const auto& server : servers) {
        auto s = openStore(storePath(dir, server), error);
        auto settings = s ? s->settings() : std::nullopt;
        if (!settings) return fail(s ? server + ": the settings cannot be read: " + s->database().error() : error);
        // Options not given leave the value this store already has.
        if (o.attempts) settings->lockout.attempts = *o.attempts;
        if (o.window) settings->lockout.windowSeconds = *o.window;
        if (o.lock) settings->lockout.lockSeconds = *o.lock;
        if (o.challenge) settings->challengeSeconds = *o.challenge;
        store::Transaction t(s->database());
        // The row has entry ID 0, as the settings belong to no single entry.
        if (!t.begun() || !s->setSettings(*settings) || !s->audit(adminRecord(0, "settings set by admin")) || !t.commit())
            return fail(server + ": the store could not change the settings: " + s->database().error());
    }
    std::printf("settings of %zu stores set; running servers take them on SIGHUP\n", servers.size());
    return kExitDone;
}

// Each store has its own copy of the partition map, so the policy is changed in all of them, with
// one commit per store. A failure leaves the stores before it changed, and a repeat brings the
// rest into line.
int setPartition(const std::string& dir, const std::string& root, const std::vector<std::string>& servers,
                 const PolicyOptions& o) {
    std::string error;
    for (const auto& server : servers) {
        auto s = openStore(storePath(dir, server), error);
        if (!s) return fail(error);
        std::optional<store::Partition> partition;
        for (const auto& p : s->partitions())
            if (store::nameKey(p.root) == store::nameKey(root)) partition = p;
        if (!partition) return fail(server + " does not know the partition " + root);
        // Starts from this store's own policy, so a rule that was not given stays as it is:
        // --history 3 on a minimum length of 8 keeps the 8.
        store::Policy policy = partition->policy;
        if (o.minLength) policy.minimumLength = *o.minLength;
        if (o.history) policy.history = *o.history;
        // The audit row needs an entry ID, so it is written only in a store where the root's entry
        // is found. Elsewhere the policy changes without one.
        auto entry = s->entryByName(partition->root);
        store::Transaction t(s->database());
        if (!t.begun() || !s->setPartitionPolicy(partition->root, policy) ||
            (entry && !s->audit(adminRecord(entry->id, "partition policy set by admin"))) || !t.commit())
            return fail(server + ": the store could not change the policy: " + s->database().error());
        // Reported once, after the last store has committed, so the line appears only when every
        // store took the change.
        if (server == servers.back()) std::printf("policy of partition %s: %s\n", partition->root.c_str(), policyText(policy).c_str());
    }
    return kExitDone;
}

// Works on one store, unlike the two functions above: a user's record is kept by the store that
// holds the entry, which findHolder looks for.
int setUser(const std::string& dir, const std::string& name, const PolicyOptions& o) {
    std::string error;
    auto held = findHolder(dir, name, error);
    if (!held) return fail(error);
    // policyCommand has ruled out partition roots already, so a container or a server ends here.
    if (held->entry.kind != "user") return fail("\"" + name + "\" is a " + held->entry.kind + ", neither a user nor a partition's root");
    auto u = held->store->user(held->entry.id);
    if (!u) return fail("\"" + name + "\" has no user record");
    // Left empty for --inherit, which takes the user's own policy away.
    std::optional<store::Policy> policy;
    if (!o.inherit) {
        policy = u->policy;  // the one in force, the partition's when the user has none of its own
        // Setting one rule fixes the other as well: if the partition has length 8 and history 5,
        // --min-length 12 gives the user a policy of 12 and 5, and later changes to the
        // partition's history no longer reach that user.
        if (o.minLength) policy->minimumLength = *o.minLength;
        if (o.history) policy->history = *o.history;
    }
    if (!held->store->setUserPolicy(u->entryId, policy, adminRecord(u->entryId, "user policy set by admin")))
        return fail("the store could not change the policy: " + held->store->database().error());
    // Read again because after --inherit the policy now in force is the partition's, which is not
    // known here. If this read fails a "?" is printed, but the change stands and the status is
    // still success.
    auto now = held->store->user(u->entryId);
    std::printf("policy of %s: %s (%s)\n", held->entry.name.c_str(), now ? policyText(now->policy).c_str() : "?",
                o.inherit ? "the partition's" : "the user's own");
    return kExitDone;
}

}  // namespace

// Chooses the action from the options: settings first, then the listing when there is no NAME,
// then the partition or user. A bad command line gives status 2 and the usage, a failing store
// status 1.
int policyCommand(const Arguments& args) {
    if (asksHelp(args)) return usage(kPolicyHelp, true);
    if (args.empty()) return usage(kPolicyHelp, false);
    PolicyOptions o;
    std::string error = parse(args, o);
    if (!error.empty()) {
        std::fprintf(stderr, "dsserver policy: %s\n", error.c_str());
        return usage(kPolicyHelp, false);
    }
    const std::string& dir = args[0];
    if (o.settings()) return setSettings(dir, o);
    if (!o.name) return show(dir);
    // A NAME without a policy option asks for nothing this command does.
    if (!o.policy()) return usage(kPolicyHelp, false);
    // The name is completed against the context first, since the comparison with partition roots
    // and the search for a user both need it in full.
    auto canonical = canonicalName(*o.name, o.context, error);
    if (!canonical) return fail(error);
    o.name = *canonical;
    auto servers = storesIn(dir, error);
    if (servers.empty()) return fail(error);
    // Any store would do to tell a partition from a user, because each one knows all partitions;
    // the change itself then goes to all of servers.
    auto first = openStore(storePath(dir, servers.front()), error);
    if (!first) return fail(error);
    // Roots are tried before users, because a root is also an entry, of kind container, and
    // setUser would refuse it.
    for (const auto& p : first->partitions())
        if (store::nameKey(p.root) == store::nameKey(*o.name)) return setPartition(dir, p.root, servers, o);
    return setUser(dir, *o.name, o);
}

}  // namespace dsserver::admin
