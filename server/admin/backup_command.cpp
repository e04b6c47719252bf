// dsserver backup DIR NAME FILE and dsserver restore DIR NAME FILE. A store in WAL mode holds its
// recent changes in NAME.db-wal, so a copy of NAME.db alone loses them: the backup goes through
// SQLite's online backup, one consistent snapshot taken while the server goes on serving. A restore
// puts a checked copy in place only while no server holds the store.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "server/admin/commands.h"
#include "server/admin/serve_lock.h"
#include "server/admin/stores.h"
#include "server/store/postgres.h"
#include "server/store/names.h"

namespace dsserver::admin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupHelp =
    "usage: dsserver backup DIR NAME FILE\n"
    "Writes a consistent copy of DIR/NAME.db to FILE (mode 0600), also while the server runs: every\n"
    "change done before the backup began is in it. Never copy NAME.db itself while it is served: the\n"
    "recent changes are in NAME.db-wal beside it. FILE is replaced whole, or not at all.\n";

constexpr const char* kRestoreHelp =
    "usage: dsserver restore DIR NAME FILE\n"
    "Puts the backup FILE back as DIR/NAME.db, once it is checked to be a whole store of server NAME.\n"
    "The server must be stopped (a running one is named with its process). The store it replaces is\n"
    "kept as DIR/NAME.db.replaced.\n";

constexpr int kBusyWaitMs = 50;
constexpr int kBusyTries = 200;  // 10 s for a writer to let go of the source

int fail(const char* command, const std::string& what) {
    std::fprintf(stderr, "dsserver %s: %s\n", command, what.c_str());
    return kExitFailed;
}

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close(db); }
};

bool syncFolderOf(const std::string& path) {
    const std::string dir = fs::path(path).parent_path().string();
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The whole database behind `from` into a new file `to` (mode 0600), checked; nothing is left at `to`
// on failure.
bool copyDatabase(sqlite3* from, const std::string& to, std::string& error) {
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = to + ": cannot be created: " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    bool ok = false;
    {
        Connection dest;
        if (sqlite3_open_v2(to.c_str(), &dest.db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_backup* b = sqlite3_backup_init(dest.db, "main", from, "main");
            int rc = b != nullptr ? SQLITE_BUSY : SQLITE_ERROR;
            // One step copies every page under one read transaction of the source: one snapshot.
            for (int i = 0; b != nullptr && i < kBusyTries && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED); ++i) {
                rc = sqlite3_backup_step(b, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) std::this_thread::sleep_for(std::chrono::milliseconds(kBusyWaitMs));
            }
            if (b != nullptr) sqlite3_backup_finish(b);
            sqlite3_stmt* check = nullptr;
            ok = rc == SQLITE_DONE &&
                 sqlite3_prepare_v2(dest.db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
                 sqlite3_step(check) == SQLITE_ROW &&
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
            sqlite3_finalize(check);
            // The step's own code names what went wrong (a file that is no database); the handles' last
            // message may well be "not an error".
            if (!ok) error = to + ": the copy did not complete: " + (rc == SQLITE_DONE ? sqlite3_errmsg(dest.db) : sqlite3_errstr(rc));
        } else {
            error = to + ": " + sqlite3_errmsg(dest.db);
        }
    }
    if (ok) {
        fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) error = to + ": cannot be written to disk: " + std::strerror(errno);
    }
    std::error_code ec;
    if (!ok)
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(to + suffix, ec);
    return ok;
}

constexpr const char* kSharedStore =
    "a replica's store is the PostgreSQL database it shares: back it up with PostgreSQL's own tools (pg_dump, "
    "pg_basebackup, a standby)";

std::string partialName(const std::string& path) { return path + ".partial-" + std::to_string(::getpid()); }

}  // namespace

int backupCommand(const Arguments& args) {
    if (asksHelp(args)) return usage(kBackupHelp, true);
    if (args.size() != 3) return usage(kBackupHelp, false);
    const std::string& dir = args[0];
    const std::string& name = args[1];
    const std::string& file = args[2];
    std::string error;
    std::error_code ec;
    const fs::path folder = fs::path(file).parent_path().empty() ? fs::path(".") : fs::path(file).parent_path();
    // A NAME.db in the stores' folder is a store to every command that reads the folder.
    if (fs::path(file).extension() == ".db" && fs::equivalent(folder, dir, ec))
        return fail("backup", file + ": a .db file in " + dir + " would be taken for a store; name it otherwise or put it elsewhere");
    if (fs::is_directory(file, ec)) return fail("backup", file + ": is a folder; name the backup's file in it");
    if (store::isPostgresUri(storePath(dir, name))) return fail("backup", kSharedStore);
    auto source = openStore(storePath(dir, name), error);
    if (!source) return fail("backup", error);
    const std::string partial = partialName(file);
    if (!copyDatabase(source->database().sqliteHandle(), partial, error)) return fail("backup", error);
    fs::rename(partial, file, ec);
    if (ec) {
        fs::remove(partial, ec);
        return fail("backup", file + ": cannot be written: " + ec.message());
    }
    syncFolderOf(file);
    std::printf("%s: backup written to %s\n", name.c_str(), file.c_str());
    return kExitDone;
}

int restoreCommand(const Arguments& args) {
    if (asksHelp(args)) return usage(kRestoreHelp, true);
    if (args.size() != 3) return usage(kRestoreHelp, false);
    const std::string& dir = args[0];
    const std::string& name = args[1];
    const std::string& file = args[2];
    std::string error;
    if (store::isPostgresUri(storePath(dir, name))) return fail("restore", kSharedStore);
    auto lock = ServeLock::take(dir, name, error);
    if (!lock) return fail("restore", error + (error.find("served by") != std::string::npos ? "; stop it first" : ""));
    std::error_code ec;
    // A folder, a pipe or a device is no backup (and a pipe would hold the store's lock while it waits).
    if (const auto kind = fs::status(file, ec).type(); kind != fs::file_type::regular)
        return fail("restore", file + (kind == fs::file_type::not_found ? ": no such file" : ": not a regular file") +
                                   "; nothing changed");
    Connection backup;
    if (sqlite3_open_v2(file.c_str(), &backup.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return fail("restore", file + ": " + sqlite3_errmsg(backup.db));
    const std::string target = storePath(dir, name);
    const std::string restoring = target + ".restoring";
    fs::remove(restoring, ec);  // what an interrupted restore left; the lock says none is running
    if (!copyDatabase(backup.db, restoring, error)) return fail("restore", file + ": " + error);
    {
        auto copy = store::Store::open(restoring, error);
        auto self = copy ? copy->self() : std::nullopt;
        if (!self || store::nameKey(self->server.name) != store::nameKey(name)) {
            const std::string why = !copy ? error : !self ? "holds no server identity" : "is the store of " + self->server.name;
            copy.reset();
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(restoring + suffix, ec);
            return fail("restore", file + ": " + why + ", not of " + name + "; nothing changed");
        }
    }
    if (fs::exists(target, ec)) {
        // The last connection to close folds the write-ahead log into the file it belongs to, so that
        // no log of the old store is left to be read into the new one.
        store::Store::open(target, error).reset();
        fs::rename(target, target + ".replaced", ec);
        if (ec) return fail("restore", target + ": cannot be moved aside: " + ec.message() + "; nothing changed");
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(target + suffix, ec);
    }
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(restoring + suffix, ec);
    fs::rename(restoring, target, ec);
    if (ec) return fail("restore", target + ": cannot be put in place: " + ec.message() + " (the old store is " + target + ".replaced)");
    syncFolderOf(target);
    const std::string kept = fs::exists(target + ".replaced", ec) ? "; the store it replaced is kept as " + target + ".replaced" : "";
    std::printf("%s: restored from %s%s\n", name.c_str(), file.c_str(), kept.c_str());
    return kExitDone;
}

}  // namespace dsserver::admin
