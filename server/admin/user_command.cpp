// dsserver user DIR ...: an administrator's view of the users of a network's stores.
#include <openssl/crypto.h>

#include <array>
#include <cstdio>
#include <ctime>

#include "server/admin/admin_names.h"
#include "server/admin/commands.h"
#include "server/admin/limits.h"
#include "server/admin/operator.h"
#include "server/admin/password_input.h"
#include "server/admin/stores.h"
#include "server/admin/typed_names.h"
#include "server/crypto/openssl.h"
#include "server/crypto/password.h"
#include "server/crypto/rsa_key.h"
#include "server/store/names.h"

namespace dsserver::admin {
namespace {

// Shown for --help without a command and for a command line that cannot be matched to one. The
// numbers are written out by hand, so a changed default, such as the 50 rows in audit, has to be
// changed here and in the help texts of kSubcommands too.
constexpr const char* kUserHelp =
    "usage: dsserver user DIR [--context CTX] COMMAND ...\n"
    "  list                      the users of every store in DIR\n"
    "  show NAME                 a user's hash ID, policy, intruder count, lock and whether disabled\n"
    "  add NAME [--min-length N] [--history N] [--key-bits B]\n"
    "                            a new user in the store holding NAME's partition; password asked twice\n"
    "  set-password NAME         a new password as an administrator sets it (no policy applies, the\n"
    "                            private key is kept and re-encrypted, the account unlocked); asked twice\n"
    "  unlock NAME               ends a lock of intruder detection\n"
    "  disable NAME | enable NAME  refuses every login of the account, or serves it again\n"
    "  delete NAME               removes the user, its keys and its earlier passwords (the audit stays)\n"
    "  audit [NAME] [--limit N]  the audit of password changes and refusals (default: last 50)\n"
    "  prune-audit [--days N]    removes the audit rows older than N days (default: 90)\n"
    "  --context CTX             complete NAME against the name context CTX (default: the root)\n"
    "NAME is read as a workstation reads it: from the root, CN=Admin.O=Org or typeless Admin.Org;\n"
    "with --context O=Org, CN=Admin or Admin; a leading dot, .CN=Admin.O=Org, makes it complete\n"
    "whatever the context, and each trailing dot, CN=Admin.O=Org., takes one level off the context.\n"
    "Names are shown complete and typed. Passwords are read from standard input, without echo on a\n"
    "terminal; from a pipe, the same password on two lines. Each command takes --help.\n";

// One row of the dispatch table. With takesName, userCommand takes the first argument after the
// command as NAME and hands run its complete form; without it, run gets an empty name. Without
// takesOptions, leftover arguments are refused before run is called, which is why such functions
// leave their options parameter unnamed.
struct Subcommand {
    const char* name;
    const char* help;
    bool takesName;
    bool takesOptions;
    int (*run)(const std::string& dir, const std::string& name, const Arguments& options, const NameContext& context);
};

// Returns the exit code so that a caller can report and leave in one statement. The message goes
// to stderr, which keeps the listings on stdout free of errors.
int fail(const std::string& what) {
    std::fprintf(stderr, "dsserver user: %s\n", what.c_str());
    return kExitFailed;
}

// Seconds since 1970 as UTC text: 0 gives "1970-01-01 00:00:00". The text stays "?" when gmtime_r
// cannot represent the time, as with a year too large for std::tm. The callers print the "UTC"
// themselves.
std::string timeText(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    char text[32] = "?";
    std::tm tm{};
    if (::gmtime_r(&tt, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Expects a complete, typed name, since findHolder is given it as it stands. The result carries
// the open store together with the entry, so the caller works on the store that holds the user
// without opening it again.
std::optional<HeldEntry> heldUser(const std::string& dir, const std::string& name, std::string& error) {
    auto held = findHolder(dir, name, error);
    // A container is found just as a user is, so the kind is checked here, once for all commands
    // that act on a user.
    if (held && held->entry.kind != "user") {
        error = "\"" + name + "\" is a " + held->entry.kind + ", not a user";
        return std::nullopt;
    }
    return held;
}

// Every store in DIR, opened; nothing (and the reason) when one cannot be.
std::optional<std::vector<std::pair<std::string, std::unique_ptr<store::Store>>>> openAll(const std::string& dir,
                                                                                         std::string& error) {
    auto servers = storesIn(dir, error);
    if (servers.empty()) return std::nullopt;
    std::vector<std::pair<std::string, std::unique_ptr<store::Store>>> out;
    for (const auto& server : servers) {
        // One store that does not open fails the whole call; those opened before it are closed as
        // the vector goes. A caller therefore sees the complete set or none of it, and add and
        // pruneAudit change nothing on a partial view of the tree.
        auto s = openStore(storePath(dir, server), error);
        if (!s) return std::nullopt;
        out.emplace_back(server, std::move(s));
    }
    return out;
}

// Prints tab-separated columns: server, name, entry ID in eight hex digits, and a fourth column
// for disabled accounts alone. A user ID whose entry is not found is passed over.
int list(const std::string& dir, const std::string&, const Arguments&, const NameContext&) {
    std::string error;
    auto stores = openAll(dir, error);
    if (!stores) return fail(error);
    for (auto& [server, s] : *stores) {
        for (auto id : s->users()) {
            auto e = s->entryById(id);
            auto u = s->user(id);
            if (e) std::printf("%s\t%s\t%08X%s\n", server.c_str(), shown(e->name).c_str(), id, u && u->disabled ? "\tdisabled" : "");
        }
    }
    return kExitDone;
}

// Reads the entry for the name and the user record for the rest. The hash and the encrypted key
// are in that record too, but are deliberately kept out of the output; a new field should keep to
// that.
int show(const std::string& dir, const std::string& name, const Arguments&, const NameContext&) {
    std::string error;
    auto held = heldUser(dir, name, error);
    if (!held) return fail(error);
    auto u = held->store->user(held->entry.id);
    if (!u) return fail("\"" + name + "\" has no user record");
    std::int64_t now = std::time(nullptr);
    std::printf("name:          %s\n", shown(held->entry.name).c_str());
    std::printf("server:        %s\n", held->server.c_str());
    std::printf("entry ID:      %08X\n", u->entryId);
    std::printf("hash ID:       %08X\n", u->hashId);
    std::printf("policy:        minimum length %u, %u earlier passwords barred (%s)\n", u->policy.minimumLength,
                u->policy.history, u->ownPolicy ? "the user's own" : "the partition's");
    std::printf("key:           %zu-byte public key blob, private key held encrypted\n", u->publicKey.size());
    std::printf("refused proofs: %u in the current window\n", u->failures);
    // lockedUntil keeps its value after the lock has run out, so it is compared with the present
    // time: a time already past prints as not locked.
    if (u->lockedUntil > now)
        std::printf("locked until:  %s UTC\n", timeText(u->lockedUntil).c_str());
    else
        std::printf("locked:        no\n");
    std::printf("disabled:      %s\n", u->disabled ? "yes" : "no");
    return kExitDone;
}

// The new hash is made with the hash ID the user already has, and the private key is opened with
// the old hash and sealed again with the new one. Hash and key then go to the store in one call,
// because a key sealed under another hash than the stored one could no longer be opened.
int setPassword(const std::string& dir, const std::string& name, const Arguments&, const NameContext&) {
    std::string error;
    auto held = heldUser(dir, name, error);
    if (!held) return fail(error);
    auto u = held->store->user(held->entry.id);
    if (!u) return fail("\"" + name + "\" has no user record");
    auto password = readNewPassword(error);
    if (!password) return fail(error + "; nothing changed");
    auto hash = crypto::passwordHash(u->hashId, *password);
    // The typed password is wiped as soon as the hash exists, before any of the failure returns
    // below. OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is
    // not read again.
    OPENSSL_cleanse(password->data(), password->size());
    auto key = crypto::reencryptKey(u->hash, u->encryptedKey, hash);
    // Checked before the store is written: replacing the hash without a key that opens under it
    // would cost the user the private key, so the old password stays in force.
    if (!key) return fail("the stored private key of \"" + name + "\" does not open; nothing changed");
    if (!held->store->setPassword(u->entryId, hash, *key, std::time(nullptr), adminRecord(u->entryId, "password set by admin")))
        return fail("the store could not change the password: " + held->store->database().error() + "; nothing changed");
    std::printf("password of %s set\n", held->entry.name.c_str());
    return kExitDone;
}

// The audit record is handed over in the same call as the change, naming the entry and what was
// done; the other commands that change an account do likewise.
int unlock(const std::string& dir, const std::string& name, const Arguments&, const NameContext&) {
    std::string error;
    auto held = heldUser(dir, name, error);
    if (!held) return fail(error);
    if (!held->store->unlock(held->entry.id, adminRecord(held->entry.id, "unlocked by admin")))
        return fail("the store could not unlock the account: " + held->store->database().error());
    std::printf("%s unlocked\n", held->entry.name.c_str());
    return kExitDone;
}

// Shared by disable and enable, which differ in the flag and the wording. The present state is not
// looked at first, so disabling a disabled account goes through the store again and is recorded
// again.
int setDisabled(const std::string& dir, const std::string& name, bool disabled) {
    std::string error;
    auto held = heldUser(dir, name, error);
    if (!held) return fail(error);
    if (!held->store->setDisabled(held->entry.id, disabled,
                                  adminRecord(held->entry.id, disabled ? "disabled by admin" : "enabled by admin")))
        return fail("the store could not change the account: " + held->store->database().error());
    std::printf("%s %s\n", held->entry.name.c_str(), disabled ? "disabled" : "enabled");
    return kExitDone;
}

int disable(const std::string& dir, const std::string& name, const Arguments&, const NameContext&) {
    return setDisabled(dir, name, true);
}
int enable(const std::string& dir, const std::string& name, const Arguments&, const NameContext&) {
    return setDisabled(dir, name, false);
}

// The user goes from its own store first. If that fails, the command ends before the references in
// the other stores are touched, so they still point at a user that exists.
int remove(const std::string& dir, const std::string& name, const Arguments&, const NameContext&) {
    std::string error;
    auto held = heldUser(dir, name, error);
    if (!held) return fail(error);
    if (!held->store->deleteUser(held->entry.id, adminRecord(held->entry.id, "user deleted by admin")))
        return fail("the store could not delete the user: " + held->store->database().error() + "; nothing changed");
    auto stores = openAll(dir, error);
    if (stores)
        for (auto& [server, s] : *stores)
            if (server != held->server) s->removeExternalReference(held->entry.name);
    std::printf("%s deleted from %s\n", held->entry.name.c_str(), held->server.c_str());
    return kExitDone;
}

// NAME is optional here, so the table has takesName false and the name arrives among the options.
// That makes this function complete it against the context itself, which userCommand does for the
// other commands that take a name.
int audit(const std::string& dir, const std::string&, const Arguments& rest, const NameContext& context) {
    std::string name;
    unsigned limit = 50;

    // NAME and --limit may come in either order. A second name, an unknown option and a --limit
    // without a value all end in the "unexpected" branch: the last one fails the first test for
    // want of a following argument and the second because it begins with a dash.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--limit" && i + 1 < rest.size()) {
            if (!parseNumber(rest[++i], 0, 1000000, limit)) return fail("--limit takes a number");
        } else if (name.empty() && !rest[i].starts_with("-")) {
            name = rest[i];
        } else {
            return fail("unexpected " + rest[i]);
        }
    }
    std::string error;
    // Left empty, it asks the stores for the rows of all entries; with a value, for the rows of
    // that entry.
    std::optional<std::uint32_t> only;
    std::vector<std::string> servers;
    if (!name.empty()) {
        auto canonical = canonicalName(name, context, error);
        // When the name cannot be completed, heldUser is not called, so the error from
        // canonicalName is still there to be reported. One test of held then covers both failures.
        auto held = canonical ? heldUser(dir, *canonical, error) : std::nullopt;
        if (!held) return fail(error);
        only = held->entry.id;
        // Entry IDs are looked up per store, so the ID found is used with the store it came from
        // and no other.
        servers = {held->server};
    } else {
        servers = storesIn(dir, error);
        if (servers.empty()) return fail(error);
    }
    for (const auto& server : servers) {
        auto s = openStore(storePath(dir, server), error);
        if (!s) return fail(error);
        // The limit applies to each store separately: with three stores and the default of 50, up
        // to 150 rows are printed, grouped by server rather than merged by time.
        for (const auto& a : s->auditLog(only, limit)) {
            // Audit rows outlive the user they are about, so the entry may no longer be found.
            // Such a row shows its ID instead, as in "entry 0000002A (gone)"; ID 0 without an
            // entry stands for the server itself.
            auto e = s->entryById(a.entryId);
            char gone[32];
            std::snprintf(gone, sizeof gone, "entry %08X (gone)", a.entryId);
            std::printf("%s UTC  %s  %-28s verb %-2d %6d  %s  %s\n", timeText(a.time).c_str(), server.c_str(),
                        e ? shown(e->name).c_str() : a.entryId == 0 ? "(the server)" : gone, a.verb, a.outcome, a.client.c_str(),
                        a.note.c_str());
        }
    }
    return kExitDone;
}

int pruneAudit(const std::string& dir, const std::string&, const Arguments& rest, const NameContext&) {
    unsigned days = kDefaultAuditDays;
    // Accepts either no options at all or exactly "--days N"; parseNumber is reached only when
    // both words are there, so rest[1] exists.
    if (!rest.empty() && !(rest.size() == 2 && rest[0] == "--days" && parseNumber(rest[1], 0, kMaxAuditDays, days)))
        return fail("prune-audit takes --days N, a whole number of days");
    std::string error;
    // The stores are opened before the first is pruned, so one that does not open stops the
    // command with no rows removed. A failure during pruning comes later: the stores already
    // reported above it stay pruned.
    auto stores = openAll(dir, error);
    if (!stores) return fail(error);
    // The default of 90 days puts the limit 7,776,000 seconds back. The days are widened before
    // the multiplication, because 50,000 days make 4,320,000,000 seconds, more than a 32-bit
    // unsigned holds.
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) - std::int64_t(days) * 86400;
    for (auto& [server, s] : *stores) {
        auto removed = s->pruneAudit(before);
        if (!removed) return fail(server + ": the store could not prune its audit: " + s->database().error());
        std::printf("%s: %llu audit rows older than %u days removed\n", server.c_str(),
                    static_cast<unsigned long long>(*removed), days);
    }
    return kExitDone;
}

// Works in three stages: options, then the place in the tree, then password and keys. The password
// is asked for last, so a wrong option, a name already taken or a missing parent is reported
// before the administrator types anything.
int add(const std::string& dir, const std::string& name, const Arguments& rest, const NameContext&) {
    store::Policy policy;
    bool ownPolicy = false;
    unsigned bits = crypto::kDefaultKeyBits;
    // Options are read as pairs of word and number. The number is first held to the wide range 0
    // to 100000, then to the range of its option; a policy option beyond its maximum falls through
    // to the message that names the range.
    for (std::size_t i = 0; i < rest.size(); i += 2) {
        unsigned value = 0;
        if (i + 1 >= rest.size() || !parseNumber(rest[i + 1], 0, 100000, value)) return fail(rest[i] + " takes a number");
        if (rest[i] == "--min-length" && value <= kMaxMinimumLength) policy.minimumLength = value, ownPolicy = true;
        else if (rest[i] == "--history" && value <= kMaxHistory) policy.history = value, ownPolicy = true;
        else if (rest[i] == "--key-bits") bits = value;
        else if (rest[i] == "--min-length" || rest[i] == "--history")
            return fail(rest[i] + " takes 0 to " + std::to_string(rest[i] == "--history" ? kMaxHistory : kMaxMinimumLength));
        else return fail("unknown option " + rest[i]);
    }
    // Checked after the loop so that the default passes the same test. 600 is accepted; 513 is
    // refused as no multiple of 8, and 1000 as too large.
    if (bits < crypto::kMinKeyBits || bits > crypto::kMaxKeyBits || bits % 8 != 0)
        return fail("--key-bits takes 512 to 760, a multiple of 8");
    std::string error;
    // All stores are needed: the name must be new in each of them, one must hold the partition,
    // and the others receive a reference at the end. The vector has to live to the end of the
    // function, since holder points into it.
    auto stores = openAll(dir, error);
    if (!stores) return fail(error);
    store::Store* holder = nullptr;
    std::string holderName;
    std::optional<store::Partition> partition;
    for (auto& [server, s] : *stores) {
        // A user held elsewhere is known here as an external reference, so both forms are looked
        // for. The loop does not stop at the holder, because a clash may show up in a later store.
        if (s->entryByName(name) || s->externalReference(name)) return fail("\"" + name + "\" exists already");
        partition = store::partitionOf(s->partitions(), name);
        if (!partition) return fail("\"" + name + "\" lies in no partition of the tree");
        bool holds = false;
        // Server names are compared by their name keys, not byte by byte, as the partition may
        // spell a server differently from the store.
        for (const auto& replica : partition->servers) holds = holds || store::nameKey(replica) == store::nameKey(server);
        if (holds) {
            holder = s.get();
            holderName = server;
        }
    }
    if (holder == nullptr) return fail("no store in " + dir + " is the server that holds the partition of \"" + name + "\"");
    auto parent = store::parentOf(name);
    // A name without a parent and a parent the holder does not know both leave parentEntry empty
    // and are refused below, as is a parent that is not a container.
    auto parentEntry = parent ? holder->entryByName(*parent) : std::nullopt;
    if (!parentEntry || parentEntry->kind != "container")
        return fail("\"" + name + "\" needs its parent \"" + parent.value_or("") + "\", a container " + holderName +
                    " does not hold; add it to the tree first");
    // The user's own policy is taken whole, not merged: with --history 5 alone, the minimum length
    // is that of a default store::Policy, not the partition's.
    if (!ownPolicy) policy = partition->policy;
    auto password = readNewPassword(error);
    if (!password) return fail(error + "; nothing added");
    // The minimum length is the part of the policy that can apply here, as a new user has no
    // earlier passwords to compare with. A refused password is wiped on this path too.
    if (password->size() < policy.minimumLength) {
        OPENSSL_cleanse(password->data(), password->size());
        return fail("the password is shorter than the policy's minimum of " + std::to_string(policy.minimumLength) +
                    "; nothing added");
    }
    // Hash ID, hash and both halves of the key come from one call and belong together: the hash
    // depends on the ID, and setPassword later needs the hash to open the encrypted key. They are
    // copied into the record as one set.
    auto keys = crypto::newUserKeys(bits, *password);
    OPENSSL_cleanse(password->data(), password->size());
    if (!keys) return fail("cannot make the keys: " + crypto::lastError());
    store::User u;
    u.hashId = keys->hashId;
    u.hash = keys->hash;
    u.encryptedKey = keys->encryptedKey;
    u.publicKey = keys->publicKey;
    u.ownPolicy = ownPolicy;
    u.policy = policy;
    // The audit record is made with ID 0 because the entry has no ID until the store adds it; the
    // ID comes back as the result.
    auto id = holder->addNewUser(name, u, adminRecord(0, "user added by admin"));
    if (!id) return fail("the store could not add the user: " + holder->database().error());
    // References come after the user, as they need the ID the holder has just assigned. They also
    // let a later add see from any of these stores that the name is taken.
    for (auto& [server, s] : *stores)
        if (s.get() != holder) s->addExternalReference(name, *id);
    std::printf("%s added to %s, entry ID %08X\n", name.c_str(), holderName.c_str(), *id);
    return kExitDone;
}

// find searches this table and userCommand obeys its two flags, so a new command needs a function
// of the common signature and a row here, plus its lines in kUserHelp. The flags are takesName,
// then takesOptions; audit has the first false because its NAME may be left out.
constexpr std::array kSubcommands = {
    Subcommand{"list", "usage: dsserver user DIR list\nThe users of every store in DIR: server, name, entry ID.\n", false, false, list},
    Subcommand{"show", "usage: dsserver user DIR show NAME\nA user's hash ID, policy, intruder count, lock and whether it is disabled; never the hash.\n",
               true, false, show},
    Subcommand{"add",
               "usage: dsserver user DIR add NAME [--min-length N] [--history N] [--key-bits B]\n"
               "A new user in the store of the server holding NAME's partition, below a container that exists.\n"
               "  --min-length N, --history N  the user's own policy (default: the partition's)\n"
               "  --key-bits B                 its RSA key, 512 to 760 bits (default 512)\n"
               "The password is asked twice (two equal lines from a pipe) and must meet the policy.\n",
               true, true, add},
    Subcommand{"set-password",
               "usage: dsserver user DIR set-password NAME\n"
               "A new password as an administrator sets it: no policy applies, the private key is kept\n"
               "(re-encrypted under the new password) and the account unlocked. Asked twice (two equal lines\n"
               "from a pipe); a mismatch changes nothing.\n",
               true, false, setPassword},
    Subcommand{"unlock", "usage: dsserver user DIR unlock NAME\nEnds a lock of intruder detection.\n", true, false, unlock},
    Subcommand{"disable", "usage: dsserver user DIR disable NAME\nRefuses every login of the account (code FD33) until it is enabled.\n",
               true, false, disable},
    Subcommand{"enable", "usage: dsserver user DIR enable NAME\nServes a disabled account again.\n", true, false, enable},
    Subcommand{"delete",
               "usage: dsserver user DIR delete NAME\nRemoves the user, its keys and its earlier passwords from its store and\n"
               "the references to it from the others; the audit keeps what it recorded.\n",
               true, false, remove},
    Subcommand{"audit",
               "usage: dsserver user DIR audit [NAME] [--limit N]\n"
               "The audit of password changes, refusals and administrators' commands (who ran them), the last 50\n"
               "rows of each store unless --limit says otherwise; only NAME's with NAME.\n",
               false, true, audit},
    Subcommand{"prune-audit",
               "usage: dsserver user DIR prune-audit [--days N]\n"
               "Removes the audit rows older than N days (default: 90) from every store in DIR.\n",
               false, true, pruneAudit},
};

// The match is exact, case included. Null means no such command, which userCommand also relies on
// when it tries arbitrary arguments in search of a help topic.
const Subcommand* find(const std::string& name) {
    for (const auto& s : kSubcommands)
        if (name == s.name) return &s;
    return nullptr;
}

// Takes "--context CTX" out of the arguments, wherever it stands; false when CTX is missing.
bool takeContext(Arguments& args, NameContext& context) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--context") continue;
        if (i + 1 >= args.size()) return false;
        // The next argument is taken as CTX whatever it looks like, and a repeated --context
        // replaces the earlier one.
        context.name = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        // After the erase the next argument stands at i, so the index steps back to look at it. At
        // i equal to 0 the unsigned index wraps round and the loop's increment brings it back to
        // 0.
        --i;
    }
    return true;
}

}  // namespace

// The order matters: the context is taken out first, so that DIR and COMMAND are at positions 0
// and 1 wherever --context stood; then help is answered, then the form of the command is checked,
// and only after that are the name read and a store opened.
int userCommand(const Arguments& given) {
    Arguments args = given;
    NameContext context;
    if (!takeContext(args, context)) return usage(kUserHelp, false);
    if (asksHelp(args)) {
        // The first argument that is a command's name picks the help text, so "user add --help"
        // works without a DIR. Help comes before the count of arguments is checked for the same
        // reason.
        for (const auto& a : args)
            if (const Subcommand* s = find(a)) return usage(s->help, true);
        return usage(kUserHelp, true);
    }
    if (args.size() < 2) return usage(kUserHelp, false);
    const Subcommand* s = find(args[1]);
    if (s == nullptr) return usage(kUserHelp, false);
    Arguments rest(args.begin() + 2, args.end());
    std::string name;
    if (s->takesName) {
        // A word with a leading dash is taken for an option and not for a name, so "add --history
        // 5" gets the help of add rather than a user called --history.
        if (rest.empty() || rest[0].starts_with("-")) return usage(s->help, false);
        name = rest[0];
        rest.erase(rest.begin());
    }
    if (!s->takesOptions && !rest.empty()) return usage(s->help, false);
    std::string error;
    // Comes before any command runs, since add and setPassword make hashes and keys with the
    // crypto module.
    if (!crypto::initialise(&error)) return fail(error);
    if (s->takesName) {
        if (!validEntryName(name)) return fail("a name " + std::string(kEntryNameRule));
        auto canonical = canonicalName(name, context, error);
        if (!canonical) return fail(error);
        // The rule is applied again to the completed name, because the context may have added to
        // it: Admin under O=Org becomes CN=Admin.O=Org. From here on the commands see the complete
        // form alone.
        if (!validEntryName(*canonical)) return fail("\"" + *canonical + "\", completed, " + kEntryNameRule);
        name = *canonical;
    }
    // The context is passed on for audit, the one command that completes a name itself.
    return s->run(args[0], name, rest, context);
}

}  // namespace dsserver::admin
