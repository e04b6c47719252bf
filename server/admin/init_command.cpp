// dsserver init DIR TREEFILE: one store per server of the tree, or one shared PostgreSQL store for the
// replicas of a partition, each holding its servers' own key pairs and certificates, the whole
// partition map, the entries of the partitions it holds (with entry IDs of its own) and a reference,
// with its entry ID there, to every entry held elsewhere.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>

#include "server/admin/commands.h"
#include "server/admin/stores.h"
#include "server/admin/tree_file.h"
#include "server/crypto/key_blobs.h"
#include "server/crypto/openssl.h"
#include "server/crypto/password.h"
#include "server/crypto/rsa_key.h"
#include "server/store/names.h"
#include "server/store/postgres.h"
#include "server/store/schema.h"

namespace dsserver::admin {
namespace {

// Printed whole for --help and for any argument count but two. initCommand checks what it promises
// about DIR's mode and existing stores before it makes a store.
constexpr const char* kInitHelp =
    "usage: dsserver init DIR TREEFILE\n"
    "Creates DIR (mode 0700) and in it one store per server of the tree file, DIR/NAME.db (mode 0600).\n"
    "A DIR that exists keeps its mode; one that others can write is refused.\n"
    "The replicas of a partition with a \"store\" share that PostgreSQL database instead: its schema is\n"
    "created there and DIR/NAME.store (mode 0600) names it for each replica.\n"
    "No store of the tree may exist yet. The tree file is described in the README.\n";

// An entry as every store will record it: in full in the store of its holder, as a reference with
// the same id elsewhere. The certificate is filled for servers only and user for users only; user
// points into the Tree, which must outlive the list.
struct Placed {
    std::string name;
    std::string kind;    // container, server, user
    std::string holder;  // the server whose store holds it
    std::uint32_t id = 0;
    Bytes certificate;
    const TreeUser* user = nullptr;
};

// Made once for each server, because the certificate goes both into the server's own record
// (setSelf) and into its entry in the tree, and the two must agree.
struct ServerKeys {
    crypto::SecureBytes der;
    Bytes certificate;
};

// Gives nothing when generation fails or the key's numbers cannot be had; the caller then reports
// crypto::lastError().
std::optional<ServerKeys> serverKeys(unsigned bits) {
    auto key = crypto::RsaKey::generate(bits);
    auto numbers = key ? key->numbers(false) : std::nullopt;
    if (!numbers) return std::nullopt;
    return ServerKeys{key->toDer(), crypto::certificate(crypto::publicKeyBlob(*numbers))};
}

// Every entry of the tree with the server that holds it and its entry ID there. IDs carry the
// holder's number in their top byte, so that an ID sent to the wrong server names nothing there.
std::vector<Placed> place(const Tree& t, const std::map<std::string, ServerKeys>& keys) {
    // The next free ID of each server, looked up by nameKey so that names with the same key share
    // a counter. The first server starts at 0x01000001 and the second at 0x02000001; after one
    // entry the first stands at 0x01000002.
    std::map<std::string, std::uint32_t> next;
    for (std::size_t i = 0; i < t.servers.size(); ++i)
        next[store::nameKey(t.servers[i].record.name)] = static_cast<std::uint32_t>(i + 1) << 24 | 1;
    std::vector<Placed> out;
    // The first server listed for the entry's partition is its holder, so among replicas that
    // one's number marks the ID. The reference returned points into out and lasts only until the
    // next add, hence its use within the same statement.
    auto add = [&](const std::string& name, const char* kind) -> Placed& {
        std::string holder = store::partitionOf(t.partitions, name)->servers.front();
        out.push_back({name, kind, holder, next[store::nameKey(holder)]++, {}, nullptr});
        return out.back();
    };
    // The order of these loops fixes the IDs: a partition's root gets a lower one than the
    // containers, servers and users with the same holder.
    for (const auto& p : t.partitions) add(p.root, "container");
    for (const auto& c : t.containers) add(c, "container");
    for (const auto& s : t.servers) add(s.record.dn, "server").certificate = keys.at(s.record.name).certificate;
    for (const auto& u : t.users) add(u.name, "user").user = &u;
    return out;
}

// One store: of one server (a SQLite file), or shared by the replicas in `selves`.
bool writeStore(const std::string& path, const Tree& t, const std::vector<const TreeServer*>& selves,
                const std::map<std::string, ServerKeys>& keys, const std::vector<Placed>& entries, std::string& error) {
    // From here on each step runs only while ok holds, so after a failure no further statement
    // replaces the database's error text, which is read at the end.
    auto s = store::Store::create(path, error);
    if (!s) return false;
    store::Transaction tx(s->database());
    bool ok = tx.begun() && s->setSettings(t.settings);
    // Every store learns all servers and, below, all partitions, whoever it belongs to; only the
    // key material is limited to the servers in selves.
    for (const auto& server : t.servers) ok = ok && s->addServer(server.record);
    for (const auto* self : selves) {
        const ServerKeys& k = keys.at(self->record.name);
        ok = ok && s->setSelf({self->record, k.der, k.certificate});
    }
    for (const auto& p : t.partitions) ok = ok && s->addPartition(p);
    // A shared store stands for each of its replicas. If B and C share one and an entry's holder
    // is B, the entry is written there in full, once, and C needs no copy.
    auto heldHere = [&](const std::string& holder) {
        for (const auto* self : selves)
            if (store::nameKey(holder) == store::nameKey(self->record.name)) return true;
        return false;
    };
    for (const auto& e : entries) {
        if (!ok) break;
        // The reference carries the ID the entry has in its holder's store, which is why all IDs
        // are given out before the first store is written.
        if (!heldHere(e.holder)) {
            ok = s->addExternalReference(e.name, e.id);
            continue;
        }
        ok = s->addEntry({e.id, e.name, e.kind}, e.certificate);
        // Containers and servers are complete at this point; a user still needs a hash and a key
        // pair made from the password in the tree file.
        if (!ok || e.user == nullptr) continue;
        auto k = crypto::newUserKeys(e.user->keyBits, e.user->password);
        if (!k) {
            // Set here because the database knows nothing of a failed key, so its error text would
            // not explain it. The return leaves the transaction uncommitted.
            error = "cannot make the keys of " + e.name + ": " + crypto::lastError();
            return false;
        }
        store::User u;
        u.entryId = e.id;
        u.hashId = k->hashId;
        u.hash = k->hash;
        u.encryptedKey = k->encryptedKey;
        u.publicKey = k->publicKey;
        u.ownPolicy = e.user->ownPolicy;
        u.policy = e.user->policy;
        ok = s->addUser(u);
    }
    ok = ok && tx.commit();
    // The path can be a connection URI, so only its redacted form goes into the message. A reason
    // set earlier is kept.
    if (!ok && error.empty()) error = store::redactedUri(path) + ": " + s->database().error();
    return ok;
}

// The stores of the tree: each SQLite server alone, the replicas of one URI together.
struct PlannedStore {
    std::string locator;
    std::vector<const TreeServer*> servers;
};

// With A having no store of its own and B and C naming the same URI, this gives two plans:
// DIR/A.db for A, and the URI for B and C. Locators are compared as text. The pointers lead into
// t.servers, which must not change while the plans are in use.
std::vector<PlannedStore> plan(const Tree& t, const std::string& dir) {
    std::vector<PlannedStore> out;
    for (const auto& s : t.servers) {
        std::string locator = s.store.empty() ? sqlitePath(dir, s.record.name) : s.store;
        auto it = std::find_if(out.begin(), out.end(), [&](const PlannedStore& p) { return p.locator == locator; });
        if (it == out.end()) out.push_back({locator, {&s}});
        else it->servers.push_back(&s);
    }
    return out;
}

// All or nothing: a half-made network would mislead.
void undo(const Tree& t, const std::string& dir, const std::vector<PlannedStore>& made) {
    // Removal errors are ignored, since many of these files were never made. Files go for every
    // server of the tree, which is right only because initCommand has found none of them there
    // beforehand; schemas go only for the stores in made.
    std::error_code ec;
    for (const auto& s : t.servers) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(sqlitePath(dir, s.record.name) + suffix, ec);
        std::filesystem::remove(uriFilePath(dir, s.record.name), ec);
    }
    for (const auto& p : made) {
        if (!store::isPostgresUri(p.locator)) continue;
        std::string error;
        if (auto db = store::openPostgres(p.locator, error)) store::dropSchema(*db);
    }
}

}  // namespace

int initCommand(const Arguments& args) {
    if (asksHelp(args)) return usage(kInitHelp, true);
    if (args.size() != 2) return usage(kInitHelp, false);
    const std::string& dir = args[0];
    std::string error;
    auto tree = readTreeFile(args[1], error);
    if (!tree) {
        std::fprintf(stderr, "dsserver init: %s\n", error.c_str());
        return 1;
    }
    std::error_code ec;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {  // a folder the administrator made keeps the mode given it
        if (!S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH) != 0) {
            std::fprintf(stderr, "dsserver init: %s: %s\n", dir.c_str(),
                         S_ISDIR(st.st_mode) ? "others can write it; take that right away (chmod o-w) first"
                                             : "not a folder");
            return 1;
        }
    } else {
        // The mode of a new folder would otherwise depend on the umask, so it is set explicitly,
        // and only when creation succeeded.
        std::filesystem::create_directories(dir, ec);
        if (!ec) ::chmod(dir.c_str(), 0700);
    }
    if (ec || ::access(dir.c_str(), W_OK | X_OK) != 0) {
        const std::string why = ec ? ec.message() : std::strerror(errno);
        std::fprintf(stderr, "dsserver init: %s: %s%s\n", dir.c_str(), why.c_str(),
                     (ec ? ec == std::errc::permission_denied : errno == EACCES)
                         ? " (run as the stores' owner, e.g. sudo -u dsserver)"
                         : "");
        return 1;
    }
    // Must come before anything is written: undo later removes these same paths by name, and would
    // take an older store with it.
    for (const auto& s : tree->servers) {
        for (const auto& path : {sqlitePath(dir, s.record.name), uriFilePath(dir, s.record.name)}) {
            if (std::filesystem::exists(path)) {
                std::fprintf(stderr, "dsserver init: %s exists already; remove it to start afresh\n", path.c_str());
                return 1;
            }
        }
    }
    if (!crypto::initialise(&error)) {
        std::fprintf(stderr, "dsserver init: %s\n", error.c_str());
        return 1;
    }
    // All keys are made before the first store, because each server's certificate is part of its
    // tree entry. A failure here leaves no store to undo.
    std::map<std::string, ServerKeys> keys;
    for (const auto& s : tree->servers) {
        auto k = serverKeys(tree->keyBits);
        if (!k) {
            std::fprintf(stderr, "dsserver init: cannot make the key of %s: %s\n", s.record.name.c_str(),
                         crypto::lastError().c_str());
            return 1;
        }
        keys.emplace(s.record.name, std::move(*k));
    }
    auto entries = place(*tree, keys);
    auto stores = plan(*tree, dir);
    std::vector<PlannedStore> made;
    for (const auto& p : stores) {
        // Noted before it is written, so that a store that fails halfway is undone as well.
        made.push_back(p);
        bool ok = writeStore(p.locator, *tree, p.servers, keys, entries, error);
        // The file naming the URI is written for each replica, and only once the shared store
        // itself is complete; a SQLite store needs none.
        for (const auto* s : p.servers)
            ok = ok && (!store::isPostgresUri(p.locator) || writeUriFile(dir, s->record.name, p.locator, error));
        if (!ok) {
            std::fprintf(stderr, "dsserver init: %s\n", error.c_str());
            // A store that was there before is not this run's to remove.
            if (error.find("holds a dsserver store already") != std::string::npos) made.pop_back();
            undo(*tree, dir, made);
            return 1;
        }
        for (const auto* s : p.servers) {
            std::printf("%s: %s, holding", store::redactedUri(p.locator).c_str(), s->record.name.c_str());
            // Lists the partitions whose server list names this server, so each replica gets its
            // own line even when the store is shared.
            for (const auto& part : tree->partitions)
                for (const auto& holder : part.servers)
                    if (store::nameKey(holder) == store::nameKey(s->record.name)) std::printf(" %s", part.root.c_str());
            std::printf("\n");
        }
    }
    return 0;
}

}  // namespace dsserver::admin
