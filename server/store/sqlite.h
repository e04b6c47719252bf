// A thin RAII layer over SQLite: one connection, prepared statements kept with it, bound parameters
// (never text pasted into SQL), and transactions that roll back unless committed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dsserver::store {

class Statement {
public:
    Statement(sqlite3_stmt* stmt) : stmt_(stmt), ok_(stmt != nullptr) {}
    // The statement stays prepared with its connection; leaving it resets it, so that no read is
    // left open across a commit.
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::span<const std::uint8_t> blob);
    Statement& bindNull(int index);
    // Steps once: true with a row, false when done (or on an error, which ok() then reports).
    bool step();
    bool ok() const { return ok_; }
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::vector<std::uint8_t> blob(int column) const;
    bool isNull(int column) const;
    // Runs to the end; true when no error occurred.
    bool run();
    void reset();

private:
    sqlite3_stmt* stmt_;
    bool ok_;
};

class Database {
public:
    enum class Mode { create, existing };
    // Opens the file (created with mode 0600), WAL journal, synchronous=FULL, a busy timeout.
    static std::unique_ptr<Database> open(const std::string& path, Mode mode, std::string& error);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A statement prepared once per connection and reset for each use.
    Statement prepare(const char* sql);
    bool exec(const char* sql);
    std::string error() const;
    std::int64_t lastInsertId() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless commit() succeeded.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    bool begun() const { return begun_; }
    bool commit();

private:
    Database& db_;
    bool begun_ = false;
    bool done_ = false;
};

}  // namespace dsserver::store
