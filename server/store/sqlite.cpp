#include "server/store/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace dsserver::store {

namespace {
constexpr int kBusyTimeoutMs = 5000;

// SQLite's allocation statistics take a process-wide lock on every allocation, which serialises the
// workers; nothing here reads them. They can be switched off only before SQLite is first used.
void withoutAllocationStatistics() {
    static const bool once = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)once;
}
}  // namespace

Statement::~Statement() {
    if (stmt_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

Statement& Statement::bind(int i, std::int64_t v) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
    return *this;
}
Statement& Statement::bind(int i, std::string_view t) {
    ok_ = ok_ && sqlite3_bind_text(stmt_, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
}
Statement& Statement::bind(int i, std::span<const std::uint8_t> b) {
    static const std::uint8_t kEmpty = 0;
    ok_ = ok_ && sqlite3_bind_blob(stmt_, i, b.empty() ? &kEmpty : b.data(), static_cast<int>(b.size()),
                                   SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
}
Statement& Statement::bindNull(int i) {
    ok_ = ok_ && sqlite3_bind_null(stmt_, i) == SQLITE_OK;
    return *this;
}

bool Statement::step() {
    if (!ok_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) ok_ = false;
    return false;
}

bool Statement::run() {
    while (step()) {
    }
    return ok_;
}

void Statement::reset() {
    if (stmt_ == nullptr) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    ok_ = true;
}

std::int64_t Statement::integer(int c) const { return sqlite3_column_int64(stmt_, c); }
std::string Statement::text(int c) const {
    const unsigned char* t = sqlite3_column_text(stmt_, c);
    return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)));
}
std::vector<std::uint8_t> Statement::blob(int c) const {
    const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, c));
    int n = sqlite3_column_bytes(stmt_, c);
    return b == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(b, b + n);
}
bool Statement::isNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }

std::unique_ptr<Database> Database::open(const std::string& path, Mode mode, std::string& error) {
    if (mode == Mode::create) {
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
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot be opened");
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Database> d(new Database(db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (!d->exec("PRAGMA journal_mode=WAL") || !d->exec("PRAGMA synchronous=FULL") || !d->exec("PRAGMA foreign_keys=ON")) {
        error = path + ": " + d->error();
        return nullptr;
    }
    return d;
}

Database::~Database() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

Statement Database::prepare(const char* sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            return Statement(nullptr);
        it = statements_.emplace(sql, stmt).first;
    }
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return Statement(it->second);
}

bool Database::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
std::string Database::error() const { return sqlite3_errmsg(db_); }
std::int64_t Database::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

Transaction::Transaction(Database& db) : db_(db) { begun_ = db_.exec("BEGIN IMMEDIATE"); }
Transaction::~Transaction() {
    if (begun_ && !done_) db_.exec("ROLLBACK");
}
bool Transaction::commit() {
    if (!begun_ || done_) return false;
    done_ = db_.exec("COMMIT");
    return done_;
}

}  // namespace dsserver::store
