/*
 * Runs the store's SQL on a SQLite file. Opening sets up the connection and hands it to a database
 * object, which prepares a statement on first use and then gives out the same one again, reset.
 * Transactions go through that same cache, while exec bypasses it. A connection is opened without
 * SQLite's own mutex, so one thread at a time may use it and its statements.
 */
#include "server/store/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <unordered_map>

namespace dsserver::store {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// The leading space belongs to the suffix: "WHERE entry_id = ? FOR UPDATE" becomes "WHERE entry_id
// = ?". It is cut only at the very end of a statement.
constexpr std::string_view kRowLock = " FOR UPDATE";

// SQLite's allocation statistics take a process-wide lock on every allocation, which serialises the
// workers; nothing here reads them. They can be switched off only before SQLite is first used.
void withoutAllocationStatistics() {
    // A function-local static is initialised once even when several threads open databases
    // together.
    static const bool once = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)once;
}

class SqliteStatement : public StatementBackend {
public:
    explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    bool bind(int i, std::int64_t v) override { return sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK; }
    // SQLITE_TRANSIENT makes SQLite copy the value, so the caller's buffer may be gone before
    // step() runs.
    bool bind(int i, std::string_view t) override {
        return sqlite3_bind_text(stmt_, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    // A null pointer would bind SQL NULL, which a NOT NULL column refuses. An empty span therefore
    // points at a dummy byte and is stored as a blob of length zero.
    bool bind(int i, std::span<const std::uint8_t> b) override {
        static const std::uint8_t kEmpty = 0;
        return sqlite3_bind_blob(stmt_, i, b.empty() ? &kEmpty : b.data(), static_cast<int>(b.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindNull(int i) override { return sqlite3_bind_null(stmt_, i) == SQLITE_OK; }
    Step step() override {
        // Anything but a row or the end counts as an error, including a lock not obtained within
        // the busy timeout.
        int rc = sqlite3_step(stmt_);
        return rc == SQLITE_ROW ? Step::row : rc == SQLITE_DONE ? Step::done : Step::error;
    }
    std::int64_t integer(int c) const override { return sqlite3_column_int64(stmt_, c); }
    std::string text(int c) const override {
        const unsigned char* t = sqlite3_column_text(stmt_, c);
        return t == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)));
    }
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back
    // empty; isNull() tells them apart.
    std::vector<std::uint8_t> blob(int c) const override {
        const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, c));
        int n = sqlite3_column_bytes(stmt_, c);
        return b == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(b, b + n);
    }
    bool isNull(int c) const override { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
    // Resetting ends the statement's read, and clearing the bindings drops the copied values, so a
    // parameter left unbound next time is NULL rather than a leftover.
    void reset() override {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

private:
    sqlite3_stmt* stmt_;
};

class SqliteDatabase : public Database {
public:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    // The statements must be finalized first: sqlite3_close refuses to close a connection that
    // still has some.
    ~SqliteDatabase() override {
        statements_.clear();
        sqlite3_close(db_);
    }
    Engine engine() const override { return Engine::sqlite; }

    // The cache is keyed by the address of the text, not its content, so callers must pass string
    // literals or other text that outlives the connection unchanged. Preparing the same literal
    // again resets the shared statement, which ends any loop still reading from it.
    Statement prepare(const char* sql) override {
        auto it = statements_.find(sql);
        if (it == statements_.end()) {
            // The whole file is locked for a write transaction: a row lock adds nothing.
            std::string text(sql);
            if (text.size() > kRowLock.size() && text.ends_with(kRowLock)) text.resize(text.size() - kRowLock.size());
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
                return Statement(nullptr, failures_);
            it = statements_.emplace(sql, std::make_unique<SqliteStatement>(stmt)).first;
        }
        it->second->reset();
        return Statement(it->second.get(), failures_);
    }
    bool exec(const char* sql) override { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    std::string error() const override { return sqlite3_errmsg(db_); }
    // Transaction control runs every message: prepared once, as text handed to exec would be parsed
    // again each time.
    bool begin() override { return control("BEGIN IMMEDIATE"); }
    bool commit() override { return control("COMMIT"); }
    void rollback() override { control("ROLLBACK"); }
    // DEFERRED takes no lock until the first read, whereas begin() claims the write lock at once,
    // so a snapshot does not queue behind writers.
    bool beginSnapshot() override { return control("BEGIN DEFERRED"); }
    // A transaction left open would make the next BEGIN fail, so a failed commit is followed by a
    // rollback.
    void endSnapshot() override {
        if (!control("COMMIT")) control("ROLLBACK");
    }
    std::optional<std::string> commitMark() override {
        // The first read opens the transaction; data_version counts commits by other connections.
        auto version = prepare("PRAGMA data_version");
        if (!version.step()) return std::nullopt;
        // data_version does not move for this connection's own commits, so its own count of
        // changed rows is added: "3:17" becomes "3:18" after a one-row update here.
        return std::to_string(version.integer(0)) + ":" + std::to_string(sqlite3_total_changes64(db_));
    }
    sqlite3* sqliteHandle() const override { return db_; }

private:
    bool control(const char* sql) { return prepare(sql).run(); }

    sqlite3* db_;
    std::unordered_map<const char*, std::unique_ptr<SqliteStatement>> statements_;
};

}  // namespace

std::unique_ptr<Database> openSqlite(const std::string& path, OpenMode mode, std::string& error) {
    if (mode == OpenMode::create) {
        // Made here with 0600 before SQLite opens it: the file holds the server's key and users' hashes.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = path + ": cannot be created (it may exist already)";
            return nullptr;
        }
        ::close(fd);
    }
    withoutAllocationStatistics();
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new empty store. The
    // empty file made above is a valid empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot be opened");
        // A failed open can still leave a handle, which holds the message and has to be closed
        // after the message is copied; closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    auto d = std::make_unique<SqliteDatabase>(db);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Foreign keys are off by default and set per connection, so this is needed at each open. The
    // busy timeout is set before, so that switching the journal can wait for another process.
    if (!d->exec("PRAGMA journal_mode=WAL") || !d->exec("PRAGMA synchronous=FULL") || !d->exec("PRAGMA foreign_keys=ON")) {
        error = path + ": " + d->error();
        return nullptr;
    }
    return d;
}

}  // namespace dsserver::store
