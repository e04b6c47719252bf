// The store's connection to its database engine, whichever it is: statements prepared once per
// connection with bound parameters (never text pasted into SQL), and transactions that roll back
// unless committed. Two engines sit behind it: SQLite (a file, one server) and PostgreSQL (shared by
// the replicas of a partition).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace dsserver::store {

// One prepared statement of one engine. A statement is reset before each use.
class StatementBackend {
public:
    enum class Step { row, done, error };
    virtual ~StatementBackend() = default;
    virtual bool bind(int index, std::int64_t value) = 0;
    virtual bool bind(int index, std::string_view text) = 0;
    virtual bool bind(int index, std::span<const std::uint8_t> blob) = 0;
    virtual bool bindNull(int index) = 0;
    virtual Step step() = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual std::vector<std::uint8_t> blob(int column) const = 0;
    virtual bool isNull(int column) const = 0;
    virtual void reset() = 0;
};

class Statement {
public:
    // `failures` is the connection's count of failed statements (Database::failures()).
    Statement(StatementBackend* backend, std::uint64_t& failures)
        : s_(backend), failures_(&failures), ok_(backend != nullptr) {}
    // The statement stays prepared with its connection; leaving it resets it, so that no read is
    // left open across a commit.
    ~Statement() {
        if (s_ != nullptr) s_->reset();
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& bind(int index, std::int64_t value) {
        ok_ = ok_ && s_->bind(index, value);
        return *this;
    }
    Statement& bind(int index, std::string_view text) {
        ok_ = ok_ && s_->bind(index, text);
        return *this;
    }
    Statement& bind(int index, std::span<const std::uint8_t> blob) {
        ok_ = ok_ && s_->bind(index, blob);
        return *this;
    }
    Statement& bindNull(int index) {
        ok_ = ok_ && s_->bindNull(index);
        return *this;
    }
    // Steps once: true with a row, false when done (or on an error, which ok() then reports).
    bool step() {
        if (!ok_) return failed();
        auto r = s_->step();
        if (r == StatementBackend::Step::error) {
            ok_ = false;
            return failed();
        }
        return r == StatementBackend::Step::row;
    }
    bool ok() const { return ok_; }
    std::int64_t integer(int column) const { return s_->integer(column); }
    std::string text(int column) const { return s_->text(column); }
    std::vector<std::uint8_t> blob(int column) const { return s_->blob(column); }
    bool isNull(int column) const { return s_->isNull(column); }
    // Runs to the end; true when no error occurred.
    bool run() {
        while (step()) {
        }
        return ok_;
    }
    void reset() {
        if (s_ == nullptr) return;
        s_->reset();
        ok_ = true;
    }

private:
    bool failed() {
        ++*failures_;
        return false;
    }
    StatementBackend* s_;
    std::uint64_t* failures_;
    bool ok_;
};

class Database {
public:
    enum class Engine { sqlite, postgresql };
    virtual ~Database() = default;
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    virtual Engine engine() const = 0;
    // A statement prepared once per connection and reset for each use. The text is portable SQL:
    // `?` or `?N` parameters; a trailing " FOR UPDATE" locks the rows read where the engine locks rows
    // (SQLite's write transaction holds the whole file already).
    virtual Statement prepare(const char* sql) = 0;
    virtual bool exec(const char* sql) = 0;
    virtual std::string error() const = 0;
    // A write transaction: SQLite takes its write lock at once (BEGIN IMMEDIATE); PostgreSQL reads
    // committed data and takes row locks where the statement asks.
    virtual bool begin() = 0;
    virtual bool commit() = 0;
    virtual void rollback() = 0;
    // A read snapshot: the reads up to endSnapshot() see the store as it was at the first of them.
    virtual bool beginSnapshot() = 0;
    virtual void endSnapshot() = 0;
    // Within a snapshot: a mark that differs from an earlier snapshot's whenever anything was committed
    // in between, by this connection or any other (SQLite: data_version and the connection's own
    // changes; PostgreSQL: the snapshot itself, whose running and next transaction IDs move with every
    // transaction that writes, wherever it runs).
    virtual std::optional<std::string> commitMark() = 0;
    // Whether the engine can be asked now; a broken connection is opened afresh here first.
    virtual bool reachable() { return true; }
    // SQLite's own connection, for what only it does (the online backup); null for another engine.
    virtual sqlite3* sqliteHandle() const { return nullptr; }

    // How many statements of this connection have failed so far. A read that failed gives the same
    // empty answer as one that found nothing; a count that moved tells them apart.
    std::uint64_t failures() const { return failures_; }

protected:
    std::uint64_t failures_ = 0;
};

// Begins on construction, rolls back on destruction unless commit() succeeded.
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db) { begun_ = db_.begin(); }
    ~Transaction() {
        if (begun_ && !done_) db_.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool begun() const { return begun_; }
    bool commit() {
        if (!begun_ || done_) return false;
        done_ = true;
        if (db_.commit()) return true;
        db_.rollback();  // a commit that failed leaves nothing behind
        return false;
    }

private:
    Database& db_;
    bool begun_ = false;
    bool done_ = false;
};

}  // namespace dsserver::store
