/*
 * Reads a JSON description of a directory tree and checks it before handing it on. The text is
 * parsed, then settings, servers, partitions and entries are read in that order, and at the end
 * the tree is checked as a whole. All steps share one reader, which keeps the first fault it is
 * given and the JSON pointer of the place; later reads then yield fallbacks, so a half-read tree
 * is built but not returned. That pointer is finally turned into a line number of the file for the
 * error text.
 */
#include "server/admin/tree_file.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "server/admin/admin_names.h"
#include "server/admin/json_lines.h"
#include "server/admin/limits.h"
#include "server/crypto/rsa_key.h"
#include "server/admin/typed_names.h"
#include "server/store/names.h"
#include "server/store/postgres.h"

namespace dsserver::admin {
namespace {

using nlohmann::json;

// A fault in a well-formed file, at the value the pointer names.
struct Fault {
    // A JSON pointer such as "/servers/0/port", or empty for the whole file. A pointer that is not
    // empty has to begin with a slash, since readTreeFile shortens it slash by slash.
    std::string pointer;
    std::string what;
};

// Typed access to the JSON values with one sticky fault. Once it is set, member() finds nothing
// and the getters return their fallbacks, so callers may read several members in a row and test
// the fault afterwards.
class TreeReader {
public:
    explicit TreeReader(const json& root) : root_(root) {}
    std::optional<Fault> fault;

    // A null result means absent or already at fault; callers treat both alike. A required member
    // that is missing is reported at the object, since the member itself has no place in the file.
    const json* member(const json& object, const std::string& at, const char* key, bool required) {
        if (fault) return nullptr;
        auto it = object.find(key);
        if (it == object.end()) {
            if (required) fail(at, std::string("needs \"") + key + "\"");
            return nullptr;
        }
        return &*it;
    }
    // The fallback stands for an absent member. One that is present but empty is a fault even when
    // it is optional, so an empty result without a fault can only come from an empty fallback.
    std::string text(const json& object, const std::string& at, const char* key, bool required = true,
                     std::string fallback = {}) {
        const json* v = member(object, at, key, required);
        if (v == nullptr) return fallback;
        if (!v->is_string() || v->get_ref<const std::string&>().empty()) {
            fail(at + "/" + key, std::string("\"") + key + "\" must be a text that is not empty");
            return fallback;
        }
        return v->get<std::string>();
    }
    // A server's name, which names its store file too.
    std::string serverName(const json& object, const std::string& at, const char* key) {
        // The rule is tested only while no fault is set, because text() returns an empty fallback
        // after one.
        std::string v = text(object, at, key);
        if (!fault && !validServerName(v)) fail(at + "/" + key, std::string("\"") + key + "\" " + kServerNameRule);
        return v;
    }
    // A name of the tree, read as the admin commands read names (from the root) and kept complete and
    // typed, so that the stores hold every name in the one form the workstation sends.
    std::string name(const json& object, const std::string& at, const char* key) {
        std::string typed = text(object, at, key);
        if (!fault && !validEntryName(typed)) fail(at + "/" + key, std::string("\"") + key + "\" " + kEntryNameRule);
        return fault ? typed : canonical(typed, at + "/" + key);
    }
    // The rule is tested again on the completed name, which may break it although the typed one
    // did not. When completion fails the typed text is returned, and the fault keeps it from being
    // used.
    std::string canonical(const std::string& typed, const std::string& at) {
        std::string error;
        auto c = canonicalName(typed, NameContext{}, error);
        if (!c) fail(at, error);
        else if (!validEntryName(*c)) fail(at, "\"" + *c + "\", completed, " + kEntryNameRule);
        return c ? *c : typed;
    }
    unsigned number(const json& object, const std::string& at, const char* key, unsigned low, unsigned high,
                    unsigned fallback, bool required = false) {
        const json* v = member(object, at, key, required);
        if (v == nullptr) return fallback;
        // Negative numbers, fractions and quoted digits are not unsigned integers to the parser
        // and are refused. The range is compared in 64 bits before narrowing: 4294967297 cast
        // first would become 1 and could pass.
        if (!v->is_number_unsigned() || v->get<std::uint64_t>() < low || v->get<std::uint64_t>() > high) {
            fail(at + "/" + key, std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) +
                                     " to " + std::to_string(high));
            return fallback;
        }
        return static_cast<unsigned>(v->get<std::uint64_t>());
    }
    const json& array(const char* key) {
        // Static, because the function returns a reference and the empty list has to outlive the
        // call.
        static const json empty = json::array();
        // "containers" is the one list that may be left out; a missing one reads as empty.
        const json* v = member(root_, "", key, std::string(key) != "containers");
        if (v == nullptr) return empty;
        if (!v->is_array()) {
            fail(std::string("/") + key, std::string("\"") + key + "\" must be a list");
            return empty;
        }
        return *v;
    }
    bool object(const json& v, const std::string& at) {
        if (fault) return false;
        if (!v.is_object()) fail(at, "must be an object");
        // False also covers a fault set earlier, so a caller can return on it without a second
        // test.
        return !fault;
    }
    void fail(const std::string& pointer, std::string what) {
        // Later faults are dropped: they may merely follow from the fallbacks that the first one
        // caused.
        if (!fault) fault = Fault{pointer, std::move(what)};
    }

private:
    // Held by reference, so the parsed document has to outlive the reader.
    const json& root_;
};

// present tells an empty policy from none: "policy": {} sets it and yields zeros, while an absent
// member clears it and yields the default policy.
store::Policy policy(TreeReader& r, const json& owner, const std::string& at, bool& present) {
    store::Policy p;
    const json* v = r.member(owner, at, "policy", false);
    present = v != nullptr;
    if (v == nullptr || !r.object(*v, at + "/policy")) return p;
    p.minimumLength = r.number(*v, at + "/policy", "minimum_length", 0, kMaxMinimumLength, 0);
    p.history = r.number(*v, at + "/policy", "history", 0, kMaxHistory, 0);
    return p;
}

// The multiple of 8 is tested on the fallback as well. Within the range, 2048 passes and 2050,
// which leaves 2, is refused.
unsigned keyBits(TreeReader& r, const json& owner, const std::string& at, unsigned fallback) {
    unsigned bits = r.number(owner, at, "key_bits", crypto::kMinKeyBits, crypto::kMaxKeyBits, fallback);
    if (bits % 8 != 0) r.fail(at + "/key_bits", "\"key_bits\" must be a multiple of 8");
    return bits;
}

// Has to run before the users are read, because the key size set here is the fallback for theirs.
// What the file leaves out of "lockout" keeps the value the Tree was made with.
void readSettings(TreeReader& r, const json& root, Tree& t) {
    const json* s = r.member(root, "", "settings", false);
    if (s == nullptr || !r.object(*s, "/settings")) return;
    t.settings.challengeSeconds = r.number(*s, "/settings", "challenge_seconds", 1, kMaxChallengeSeconds, store::kDefaultChallengeSeconds);
    t.keyBits = keyBits(r, *s, "/settings", t.keyBits);
    const json* l = r.member(*s, "/settings", "lockout", false);
    if (l == nullptr || !r.object(*l, "/settings/lockout")) return;
    auto& lock = t.settings.lockout;
    // Attempts may be 0, whereas the two durations below start at 1.
    lock.attempts = r.number(*l, "/settings/lockout", "attempts", 0, kMaxLockAttempts, lock.attempts);
    lock.windowSeconds = r.number(*l, "/settings/lockout", "window_seconds", 1, kMaxLockoutSeconds, lock.windowSeconds);
    lock.lockSeconds = r.number(*l, "/settings/lockout", "lock_seconds", 1, kMaxLockoutSeconds, lock.lockSeconds);
}

std::uint32_t networkNumber(TreeReader& r, const std::string& at, const std::string& text) {
    if (r.fault) return 0;
    std::size_t used = 0;
    unsigned long n = 0;
    try {
        n = std::stoul(text, &used, 16);
    } catch (...) {
        used = 0;
    }
    // stoul stops at the first character it cannot use, so "12G" consumes 2 of 3 and is refused.
    // Nine digits fail on the length, which keeps the value within 32 bits where unsigned long is
    // wider. Text that makes stoul throw leaves n at 0 and is refused as well.
    if (used != text.size() || text.size() > 8 || n == 0) r.fail(at, "\"network\" must be 1 to 8 hexadecimal digits, not 0");
    return static_cast<std::uint32_t>(n);
}

void readServers(TreeReader& r, Tree& t) {
    const json& list = r.array("servers");
    for (std::size_t i = 0; i < list.size() && !r.fault; ++i) {
        std::string at = "/servers/" + std::to_string(i);
        if (!r.object(list[i], at)) return;
        store::ServerRecord s;
        s.name = r.serverName(list[i], at, "name");
        s.dn = r.name(list[i], at, "entry");
        s.host = r.text(list[i], at, "host", false, "127.0.0.1");
        // The range fits 16 bits, so the cast loses nothing. The member is required, and the 0
        // appears only together with a fault.
        s.port = static_cast<std::uint16_t>(r.number(list[i], at, "port", 1, 65535, 0, true));
        s.network = networkNumber(r, at + "/network", r.text(list[i], at, "network"));
        // The store is left empty here; checkTree fills it in from the partitions the server
        // holds.
        t.servers.push_back({s, {}});
    }
}

// "server": one name, or "servers": a list of the replicas that hold the partition.
void readHolders(TreeReader& r, const json& partition, const std::string& at, std::vector<std::string>& out) {
    const json* one = r.member(partition, at, "server", false);
    const json* many = r.member(partition, at, "servers", false);
    // Equal nullness means both are missing or both are given. After an earlier fault both are
    // null too, and the extra fail() changes nothing.
    if ((one == nullptr) == (many == nullptr)) {
        r.fail(at, "needs \"server\" or \"servers\", not both");
        return;
    }
    if (one != nullptr) {
        out.push_back(r.text(partition, at, "server"));
        return;
    }
    if (!many->is_array() || many->empty()) {
        r.fail(at + "/servers", "\"servers\" must be a list of server names");
        return;
    }
    for (std::size_t k = 0; k < many->size(); ++k) {
        const json& name = (*many)[k];
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
            r.fail(at + "/servers/" + std::to_string(k), "a server is named by a text that is not empty");
            return;
        }
        out.push_back(name.get<std::string>());
    }
}

void readPartitions(TreeReader& r, Tree& t) {
    const json& list = r.array("partitions");
    for (std::size_t i = 0; i < list.size() && !r.fault; ++i) {
        std::string at = "/partitions/" + std::to_string(i);
        if (!r.object(list[i], at)) return;
        store::Partition p;
        p.root = r.name(list[i], at, "root");
        readHolders(r, list[i], at, p.servers);
        // Empty means that the server keeps the partition in its own file. A shared store is named
        // by a URI, and a partition with more than one server cannot do without it.
        std::string uri = r.text(list[i], at, "store", false);
        if (!uri.empty() && !store::isPostgresUri(uri))
            r.fail(at + "/store", "\"store\" must be a postgresql:// connection URI");
        if (store::uriCarriesPassword(uri))
            r.fail(at + "/store", "\"store\" must not carry a password: libpq reads it from ~/.pgpass, PGPASSFILE or "
                                  "PGPASSWORD");
        if (uri.empty() && p.servers.size() > 1)
            r.fail(at + "/servers", "a partition on several servers needs a shared \"store\"");
        // Kept in step with t.partitions: both grow by one in each pass, and checkTree pairs them
        // by index.
        t.partitionStores.push_back(uri);
        // "list" leaves the referral as the Partition was made; "entry" alone changes it.
        std::string referral = r.text(list[i], at, "referral", false, "list");
        if (referral == "entry")
            p.referral = store::Referral::entry;
        else if (referral != "list")
            r.fail(at + "/referral", "\"referral\" must be \"list\" or \"entry\"");
        bool present = false;
        p.policy = policy(r, list[i], at, present);
        t.partitions.push_back(p);
    }
}

void readEntries(TreeReader& r, Tree& t) {
    const json& containers = r.array("containers");
    for (std::size_t i = 0; i < containers.size() && !r.fault; ++i) {
        const std::string at = "/containers/" + std::to_string(i);
        // A container is a plain string, so the checks that name() makes on a member are made here
        // one by one, and each fault points at the list element.
        if (!containers[i].is_string()) r.fail(at, "a container is a name");
        else if (!validEntryName(containers[i].get<std::string>())) r.fail(at, std::string("a container's name ") + kEntryNameRule);
        else t.containers.push_back(r.canonical(containers[i].get<std::string>(), at));
    }
    const json& users = r.array("users");
    for (std::size_t i = 0; i < users.size() && !r.fault; ++i) {
        std::string at = "/users/" + std::to_string(i);
        if (!r.object(users[i], at)) return;
        TreeUser u;
        u.name = r.name(users[i], at, "name");
        // Read through member() and not text(), which would refuse an empty text: a user may have
        // an empty password, but the member has to be there.
        const json* password = r.member(users[i], at, "password", true);
        if (password != nullptr && !password->is_string()) r.fail(at + "/password", "\"password\" must be a text");
        if (password != nullptr && password->is_string()) u.password = password->get<std::string>();
        // Counted in bytes of UTF-8, not in letters: 64 letters of two bytes each make 128 and are
        // refused.
        if (u.password.size() > 127) r.fail(at + "/password", "\"password\" is longer than 127 bytes");
        u.policy = policy(r, users[i], at, u.ownPolicy);
        // Falls back to the tree's key size, which readSettings has set by now.
        u.keyBits = keyBits(r, users[i], at, t.keyBits);
        t.users.push_back(u);
    }
}

// What only the whole tree can tell: names that are unique, partitions on servers that exist, and
// every entry inside a partition.
void checkTree(TreeReader& r, Tree& t) {
    // Server names and tree names are kept in separate sets, so a server may share its name with
    // an entry. Both are compared by nameKey and not by their spelling.
    std::set<std::string> servers, names;
    auto unique = [&](const std::string& name, const std::string& at) {
        // Server entries, partition roots, containers and users all go into one set. A partition's
        // root listed again under "containers" is therefore a fault.
        if (!names.insert(store::nameKey(name)).second) r.fail(at, "\"" + name + "\" is named twice in the tree");
    };
    auto placed = [&](const std::string& name, const std::string& at) {
        if (!store::partitionOf(t.partitions, name)) r.fail(at, "\"" + name + "\" lies in no partition");
    };
    if (t.servers.empty()) r.fail("/servers", "the tree needs a server");
    for (std::size_t i = 0; i < t.servers.size(); ++i) {
        std::string at = "/servers/" + std::to_string(i);
        if (!servers.insert(store::nameKey(t.servers[i].record.name)).second) r.fail(at + "/name", "server named twice");
        unique(t.servers[i].record.dn, at + "/entry");
    }
    for (std::size_t i = 0; i < t.partitions.size(); ++i) {
        std::string at = "/partitions/" + std::to_string(i);
        // One set for each partition: a server may hold several partitions but may appear only
        // once among the replicas of one.
        std::set<std::string> replicas;
        for (const auto& server : t.partitions[i].servers) {
            const char* key = t.partitions[i].servers.size() == 1 ? "/server" : "/servers";
            if (servers.count(store::nameKey(server)) == 0) r.fail(at + key, "no server \"" + server + "\" in the tree");
            if (!replicas.insert(store::nameKey(server)).second) r.fail(at + key, "server \"" + server + "\" named twice");
        }
        unique(t.partitions[i].root, at + "/root");
    }
    // A server's store holds every partition the server holds: all of them in one shared store, or
    // all in its own file.
    for (auto& s : t.servers) {
        // An empty store is a real value, the server's own file, so emptiness cannot mean "not set
        // yet"; this flag does.
        bool first = true;
        for (std::size_t i = 0; i < t.partitions.size(); ++i) {
            const auto& holders = t.partitions[i].servers;
            bool holds = false;
            for (const auto& h : holders) holds = holds || store::nameKey(h) == store::nameKey(s.record.name);
            if (!holds) continue;
            // If partition 0 has no "store" and partition 1 names a URI, a server holding both is
            // refused at /partitions/1/store. A server that holds no partition passes and keeps an
            // empty store.
            if (!first && s.store != t.partitionStores[i])
                r.fail("/partitions/" + std::to_string(i) + "/store",
                       "server \"" + s.record.name + "\" would hold partitions in two stores");
            s.store = t.partitionStores[i];
            first = false;
        }
    }
    // Each server's own entry has to lie in a partition, just like the containers and users below.
    for (std::size_t i = 0; i < t.servers.size(); ++i) placed(t.servers[i].record.dn, "/servers/" + std::to_string(i) + "/entry");
    for (std::size_t i = 0; i < t.containers.size(); ++i) {
        unique(t.containers[i], "/containers/" + std::to_string(i));
        placed(t.containers[i], "/containers/" + std::to_string(i));
    }
    for (std::size_t i = 0; i < t.users.size(); ++i) {
        unique(t.users[i].name, "/users/" + std::to_string(i) + "/name");
        placed(t.users[i].name, "/users/" + std::to_string(i) + "/name");
    }
}

}  // namespace

std::optional<Tree> readTreeFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    // The whole text is kept after parsing, because the parsed values carry no positions and the
    // line of a fault is worked out from the text.
    const std::string text = buffer.str();
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // The parser counts bytes from 1 and uses 0 when it has no position, so byte 1 becomes
        // offset 0 and the 0 is not allowed to wrap.
        error = path + ":" + std::to_string(lineOfOffset(text, e.byte == 0 ? 0 : e.byte - 1)) + ": not JSON: " + e.what();
        return std::nullopt;
    }
    TreeReader r(root);
    Tree t;
    if (!root.is_object()) r.fail("", "the tree file must hold one JSON object");
    if (!r.fault) {
        readSettings(r, root, t);
        readServers(r, t);
        readPartitions(r, t);
        readEntries(r, t);
    }
    // Runs only on a tree read without a fault, since it relies on the lists being complete and in
    // step.
    if (!r.fault) checkTree(r, t);
    if (r.fault) {
        unsigned line = lineOfPointer(text, r.fault->pointer);
        // A missing member is reported at the object that lacks it.
        std::string at = r.fault->pointer;
        while (line == 0 && !at.empty()) {
            at.erase(at.rfind('/'));
            line = lineOfPointer(text, at);
        }
        error = path + ":" + std::to_string(line == 0 ? 1 : line) + ": " + r.fault->what;
        return std::nullopt;
    }
    return t;
}

}  // namespace dsserver::admin
