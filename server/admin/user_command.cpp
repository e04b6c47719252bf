// dsserver user DIR ...: an administrator's view of the users of a network's stores.
#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>

#include "server/admin/commands.h"
#include "server/admin/password_input.h"
#include "server/admin/stores.h"
#include "server/admin/typed_names.h"
#include "server/crypto/openssl.h"
#include "server/crypto/password.h"
#include "server/crypto/rsa_key.h"
#include "server/store/names.h"

namespace dsserver::admin {
namespace {

constexpr const char* kUserHelp =
    "usage: dsserver user DIR [--context CTX] COMMAND ...\n"
    "  list                      the users of every store in DIR\n"
    "  show NAME                 a user's hash ID, policy, intruder count and lock (never the hash)\n"
    "  add NAME [--min-length N] [--history N] [--key-bits B]\n"
    "                            a new user in the store holding NAME's partition; password on stdin\n"
    "  set-password NAME         a new password as an administrator sets it (no policy applies, the\n"
    "                            private key is kept and re-encrypted, the account unlocked); on stdin\n"
    "  unlock NAME               ends a lock of intruder detection\n"
    "  audit [NAME] [--limit N]  the audit of password changes and refusals (default: last 50)\n"
    "  --context CTX             complete NAME against the name context CTX (default: the root)\n"
    "NAME is read as a workstation reads it: from the root, CN=Admin.O=Org or typeless Admin.Org;\n"
    "with --context O=Org, CN=Admin or Admin; a leading dot, .CN=Admin.O=Org, makes it complete\n"
    "whatever the context, and each trailing dot, CN=Admin.O=Org., takes one level off the context.\n"
    "Names are shown complete and typed. Passwords are read from standard input, one line, without\n"
    "echo on a terminal.\n";

const store::AuditRecord adminRecord(std::uint32_t entryId, const char* note) {
    return {static_cast<std::int64_t>(std::time(nullptr)), entryId, "admin", 0, 0, note};
}

std::string timeText(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    char text[32] = "?";
    std::tm tm{};
    if (::gmtime_r(&tt, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "dsserver user: %s\n", what.c_str());
    return 1;
}

std::optional<HeldEntry> heldUser(const std::string& dir, const std::string& name, std::string& error) {
    auto held = findHolder(dir, name, error);
    if (held && held->entry.kind != "user") {
        error = "\"" + name + "\" is a " + held->entry.kind + ", not a user";
        return std::nullopt;
    }
    return held;
}

int list(const std::string& dir) {
    std::string error;
    auto servers = storesIn(dir);
    if (servers.empty()) return fail(dir + ": holds no store");
    for (const auto& server : servers) {
        auto s = store::Store::open(storePath(dir, server), error);
        if (!s) return fail(error);
        for (auto id : s->users()) {
            auto e = s->entryById(id);
            if (e) std::printf("%s\t%s\t%08X\n", server.c_str(), e->name.c_str(), id);
        }
    }
    return 0;
}

int show(const std::string& dir, const std::string& name) {
    std::string error;
    auto held = heldUser(dir, name, error);
    if (!held) return fail(error);
    auto u = held->store->user(held->entry.id);
    if (!u) return fail("\"" + name + "\" has no user record");
    std::int64_t now = std::time(nullptr);
    std::printf("name:          %s\n", held->entry.name.c_str());
    std::printf("server:        %s\n", held->server.c_str());
    std::printf("entry ID:      %08X\n", u->entryId);
    std::printf("hash ID:       %08X\n", u->hashId);
    std::printf("policy:        minimum length %u, %u earlier passwords barred (%s)\n", u->policy.minimumLength,
                u->policy.history, u->ownPolicy ? "the user's own" : "the partition's");
    std::printf("key:           %zu-byte public key blob, private key held encrypted\n", u->publicKey.size());
    std::printf("refused proofs: %u in the current window\n", u->failures);
    if (u->lockedUntil > now)
        std::printf("locked until:  %s UTC\n", timeText(u->lockedUntil).c_str());
    else
        std::printf("locked:        no\n");
    return 0;
}

int setPassword(const std::string& dir, const std::string& name) {
    std::string error;
    auto held = heldUser(dir, name, error);
    if (!held) return fail(error);
    auto u = held->store->user(held->entry.id);
    auto password = readPassword("New password: ");
    if (!u || !password) return fail("no password on standard input");
    auto hash = crypto::passwordHash(u->hashId, *password);
    OPENSSL_cleanse(password->data(), password->size());
    auto key = crypto::reencryptKey(u->hash, u->encryptedKey, hash);
    if (!key) return fail("the stored private key of \"" + name + "\" does not open; nothing changed");
    if (!held->store->setPassword(u->entryId, hash, *key, std::time(nullptr), adminRecord(u->entryId, "password set by admin")))
        return fail("the store could not change the password; nothing changed");
    std::printf("password of %s set\n", held->entry.name.c_str());
    return 0;
}

int unlock(const std::string& dir, const std::string& name) {
    std::string error;
    auto held = heldUser(dir, name, error);
    if (!held) return fail(error);
    if (!held->store->unlock(held->entry.id, adminRecord(held->entry.id, "unlocked by admin")))
        return fail("the store could not unlock the account");
    std::printf("%s unlocked\n", held->entry.name.c_str());
    return 0;
}

int audit(const std::string& dir, const Arguments& rest, const NameContext& context) {
    std::string name;
    unsigned limit = 50;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--limit" && i + 1 < rest.size()) {
            try {
                limit = static_cast<unsigned>(std::stoul(rest[++i]));
            } catch (...) {
                return fail("--limit takes a number");
            }
        } else if (name.empty()) {
            name = rest[i];
        } else {
            return fail(std::string("unexpected ") + rest[i]);
        }
    }
    std::string error;
    std::optional<std::uint32_t> only;
    std::vector<std::string> servers = storesIn(dir);
    if (!name.empty()) {
        auto canonical = canonicalName(name, context, error);
        if (!canonical) return fail(error);
        auto held = heldUser(dir, *canonical, error);
        if (!held) return fail(error);
        only = held->entry.id;
        servers = {held->server};
    }
    for (const auto& server : servers) {
        auto s = store::Store::open(storePath(dir, server), error);
        if (!s) return fail(error);
        for (const auto& a : s->auditLog(only, limit)) {
            auto e = s->entryById(a.entryId);
            std::printf("%s UTC  %s  %-28s verb %-2d %6d  %s  %s\n", timeText(a.time).c_str(), server.c_str(),
                        e ? e->name.c_str() : "?", a.verb, a.outcome, a.client.c_str(), a.note.c_str());
        }
    }
    return 0;
}

int add(const std::string& dir, const std::string& name, const Arguments& rest) {
    store::Policy policy;
    bool ownPolicy = false;
    unsigned bits = crypto::kDefaultKeyBits;
    for (std::size_t i = 0; i < rest.size(); i += 2) {
        if (i + 1 >= rest.size()) return fail(rest[i] + " takes a number");
        unsigned value = 0;
        try {
            value = static_cast<unsigned>(std::stoul(rest[i + 1]));
        } catch (...) {
            return fail(rest[i] + " takes a number");
        }
        if (rest[i] == "--min-length") policy.minimumLength = value, ownPolicy = true;
        else if (rest[i] == "--history") policy.history = value, ownPolicy = true;
        else if (rest[i] == "--key-bits") bits = value;
        else return fail("unknown option " + rest[i]);
    }
    std::string error;
    auto servers = storesIn(dir);
    if (servers.empty()) return fail(dir + ": holds no store");
    std::unique_ptr<store::Store> holder;
    std::vector<std::unique_ptr<store::Store>> others;
    std::string holderName;
    for (const auto& server : servers) {
        auto s = store::Store::open(storePath(dir, server), error);
        if (!s) return fail(error);
        if (s->entryByName(name) || s->externalReference(name)) return fail("\"" + name + "\" exists already");
        auto p = store::partitionOf(s->partitions(), name);
        if (!p) return fail("\"" + name + "\" lies in no partition of the tree");
        if (store::nameKey(p->server) == store::nameKey(server)) {
            holder = std::move(s);
            holderName = server;
        } else {
            others.push_back(std::move(s));
        }
    }
    if (!holder) return fail("no store in " + dir + " is the server that holds the partition of \"" + name + "\"");
    auto password = readPassword("Password: ");
    if (!password) return fail("no password on standard input");
    auto keys = crypto::newUserKeys(bits, *password);
    OPENSSL_cleanse(password->data(), password->size());
    if (!keys) return fail("cannot make the keys (key bits 512 to 760, a multiple of 8)");
    std::uint32_t id = 0;
    {
        auto top = holder->database().prepare("SELECT max(id) FROM entries");
        if (top.step()) id = static_cast<std::uint32_t>(top.integer(0));
    }
    store::User u;
    u.entryId = id + 1;
    u.hashId = keys->hashId;
    u.hash = keys->hash;
    u.encryptedKey = keys->encryptedKey;
    u.publicKey = keys->publicKey;
    u.ownPolicy = ownPolicy;
    u.policy = policy;
    store::Transaction t(holder->database());
    if (!t.begun() || !holder->addEntry({u.entryId, name, "user"}, {}) || !holder->addUser(u) ||
        !holder->audit(adminRecord(u.entryId, "user added by admin")) || !t.commit())
        return fail("the store could not add the user: " + holder->database().error());
    for (auto& o : others) o->addExternalReference(name, u.entryId);
    std::printf("%s added to %s, entry ID %08X\n", name.c_str(), holderName.c_str(), u.entryId);
    return 0;
}

// Takes "--context CTX" out of the arguments, wherever it stands; false when CTX is missing.
bool takeContext(Arguments& args, NameContext& context) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--context") continue;
        if (i + 1 >= args.size()) return false;
        context.name = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        --i;
    }
    return true;
}

}  // namespace

int userCommand(const Arguments& given) {
    Arguments args = given;
    NameContext context;
    if (!takeContext(args, context)) {
        std::fputs(kUserHelp, stderr);
        return 2;
    }
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUserHelp, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    if (args.size() < 2) {
        std::fputs(kUserHelp, stderr);
        return 2;
    }
    std::string error;
    if (!crypto::initialise(&error)) return fail(error);
    const std::string& dir = args[0];
    const std::string& command = args[1];
    Arguments rest(args.begin() + 2, args.end());
    if (command == "list" && rest.empty()) return list(dir);
    if (command == "audit") return audit(dir, rest, context);
    if (rest.empty()) {
        std::fputs(kUserHelp, stderr);
        return 2;
    }
    auto canonical = canonicalName(rest[0], context, error);
    if (!canonical) return fail(error);
    const std::string name = *canonical;
    Arguments options(rest.begin() + 1, rest.end());
    if (command == "show" && options.empty()) return show(dir, name);
    if (command == "set-password" && options.empty()) return setPassword(dir, name);
    if (command == "unlock" && options.empty()) return unlock(dir, name);
    if (command == "add") return add(dir, name, options);
    std::fputs(kUserHelp, stderr);
    return 2;
}

}  // namespace dsserver::admin
