#include "server/store/postgres.h"

#include <libpq-fe.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace dsserver::store {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};
constexpr int kTextFormat = 0;
constexpr int kBinaryFormat = 1;
constexpr int kMaxParameters = 16;

// Portable statement text to PostgreSQL's: `?` becomes the next $N, `?N` becomes $N.
std::string dialect(const char* sql) {
    std::string out;
    int next = 1;
    bool quoted = false;
    for (const char* p = sql; *p != 0; ++p) {
        if (*p == '\'') quoted = !quoted;
        if (*p != '?' || quoted) {
            out.push_back(*p);
            continue;
        }
        if (p[1] >= '1' && p[1] <= '9') {
            out.push_back('$');
            continue;
        }
        out.push_back('$');
        out += std::to_string(next++);
    }
    return out;
}

// A result is wiped before it is freed: its values may be hashes or key blobs.
void clear(PGresult* r) {
    if (r == nullptr) return;
    for (int row = 0; row < PQntuples(r); ++row)
        for (int c = 0; c < PQnfields(r); ++c) OPENSSL_cleanse(PQgetvalue(r, row, c), static_cast<std::size_t>(PQgetlength(r, row, c)));
    PQclear(r);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class PostgresDatabase;

class PostgresStatement : public StatementBackend {
public:
    PostgresStatement(PostgresDatabase& db, std::string name, std::string sql, bool read)
        : db_(db), name_(std::move(name)), sql_(std::move(sql)), read_(read) {}
    ~PostgresStatement() override { reset(); }

    bool bind(int i, std::int64_t v) override { return set(i, std::to_string(v), kTextFormat); }
    bool bind(int i, std::string_view t) override { return set(i, std::string(t), kBinaryFormat); }
    bool bind(int i, std::span<const std::uint8_t> b) override {
        return set(i, std::string(reinterpret_cast<const char*>(b.data()), b.size()), kBinaryFormat);
    }
    bool bindNull(int i) override {
        if (!slot(i)) return false;
        params_[i - 1].null = true;
        return true;
    }
    Step step() override;
    std::int64_t integer(int c) const override { return std::strtoll(value(c), nullptr, 10); }
    std::string text(int c) const override { return value(c); }
    std::vector<std::uint8_t> blob(int c) const override {
        const char* v = value(c);  // bytea in hex output: \x then two digits a byte
        std::vector<std::uint8_t> out;
        if (v[0] != '\\' || v[1] != 'x') return out;
        for (v += 2; hexValue(v[0]) >= 0 && hexValue(v[1]) >= 0; v += 2)
            out.push_back(static_cast<std::uint8_t>(hexValue(v[0]) << 4 | hexValue(v[1])));
        return out;
    }
    bool isNull(int c) const override { return !holds(c) || PQgetisnull(result_, row_, c) != 0; }
    // Hashes and keys pass through here as parameters and results: wiped before they are let go.
    void reset() override {
        clear(result_);
        result_ = nullptr;
        row_ = -1;
        for (auto& p : params_) OPENSSL_cleanse(p.value.data(), p.value.size());
        params_.clear();
    }

private:
    struct Parameter {
        std::string value;
        int format = kTextFormat;
        bool null = false;
    };
    bool slot(int i) {
        if (i < 1 || i > kMaxParameters) return false;
        if (params_.size() < static_cast<std::size_t>(i)) params_.resize(static_cast<std::size_t>(i));
        return true;
    }
    bool set(int i, std::string v, int format) {
        if (!slot(i)) return false;
        params_[i - 1] = {std::move(v), format, false};
        return true;
    }
    bool holds(int c) const {
        return result_ != nullptr && row_ >= 0 && row_ < PQntuples(result_) && c >= 0 && c < PQnfields(result_);
    }
    const char* value(int c) const { return holds(c) ? PQgetvalue(result_, row_, c) : ""; }
    PGresult* execute();

    PostgresDatabase& db_;
    std::string name_, sql_;
    bool read_;
    unsigned generation_ = 0;  // of the connection it was prepared on; 0: not yet
    std::vector<Parameter> params_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

class PostgresDatabase : public Database {
public:
    explicit PostgresDatabase(PGconn* conn) : conn_(conn) {}
    ~PostgresDatabase() override {
        statements_.clear();
        PQfinish(conn_);
    }
    Engine engine() const override { return Engine::postgresql; }

    Statement prepare(const char* sql) override {
        auto it = statements_.find(sql);
        if (it == statements_.end()) {
            std::string text = dialect(sql);
            bool read = text.starts_with("SELECT") && !text.ends_with(" FOR UPDATE");
            std::string name = std::to_string(statements_.size() + 1);
            name.insert(name.begin(), 's');
            auto s = std::make_unique<PostgresStatement>(*this, std::move(name), std::move(text), read);
            it = statements_.emplace(sql, std::move(s)).first;
        }
        it->second->reset();
        return Statement(it->second.get());
    }
    bool exec(const char* sql) override {
        if (!inTransaction_ && !connected()) return false;
        PGresult* r = PQexec(conn_, sql);
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok) error_ = PQresultErrorMessage(r);
        PQclear(r);
        return ok;
    }
    std::string error() const override { return error_.empty() ? PQerrorMessage(conn_) : error_; }
    bool begin() override {
        inTransaction_ = exec("BEGIN");
        return inTransaction_;
    }
    bool commit() override {
        bool ok = exec("COMMIT");
        inTransaction_ = false;
        return ok;
    }
    void rollback() override {
        exec("ROLLBACK");
        inTransaction_ = false;
    }

    bool reachable() override { return inTransaction_ || connected(); }
    bool beginSnapshot() override {
        inTransaction_ = exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        return inTransaction_;
    }
    void endSnapshot() override {
        if (!exec("COMMIT")) exec("ROLLBACK");
        inTransaction_ = false;
    }
    std::optional<std::string> commitMark() override {
        auto s = prepare("SELECT pg_current_snapshot()::text");
        if (!s.step()) return std::nullopt;
        return s.text(0);
    }

    PGconn* conn() { return conn_; }
    unsigned generation() const { return generation_; }
    bool inTransaction() const { return inTransaction_; }
    void noteError(const char* message) { error_ = message; }
    // A connection that broke (a server that stopped, a primary that gave way) is opened afresh
    // before the next use outside a transaction; within one, the transaction has failed already.
    bool connected() {
        if (PQstatus(conn_) == CONNECTION_OK) return true;
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK) {
            error_ = PQerrorMessage(conn_);
            return false;
        }
        ++generation_;  // the server forgot every prepared statement
        return true;
    }
    bool broken() const { return PQstatus(conn_) != CONNECTION_OK; }

private:
    PGconn* conn_;
    std::string error_;
    unsigned generation_ = 1;
    bool inTransaction_ = false;
    std::unordered_map<const char*, std::unique_ptr<PostgresStatement>> statements_;
};

PGresult* PostgresStatement::execute() {
    if (!db_.inTransaction() && !db_.connected()) return nullptr;
    PGconn* conn = db_.conn();
    if (generation_ != db_.generation()) {
        PGresult* p = PQprepare(conn, name_.c_str(), sql_.c_str(), 0, nullptr);
        bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
        if (!ok) db_.noteError(PQresultErrorMessage(p));
        PQclear(p);
        if (!ok) return nullptr;
        generation_ = db_.generation();
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params_) {
        values.push_back(p.null ? nullptr : p.value.data());
        lengths.push_back(static_cast<int>(p.value.size()));
        formats.push_back(p.format);
    }
    return PQexecPrepared(conn, name_.c_str(), static_cast<int>(params_.size()), values.data(), lengths.data(),
                          formats.data(), kTextFormat);
}

StatementBackend::Step PostgresStatement::step() {
    if (result_ == nullptr) {
        result_ = execute();
        // A read outside a transaction that met a broken connection is asked once more, afresh.
        if (read_ && !db_.inTransaction() && db_.broken()) {
            clear(result_);
            result_ = execute();
        }
        ExecStatusType status = result_ == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result_);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            if (result_ != nullptr) db_.noteError(PQresultErrorMessage(result_));
            clear(result_);
            result_ = nullptr;
            return Step::error;
        }
        row_ = -1;
    }
    if (++row_ < PQntuples(result_)) return Step::row;
    row_ = PQntuples(result_);
    return Step::done;
}

}  // namespace

bool isPostgresUri(std::string_view locator) {
    for (auto scheme : kSchemes)
        if (locator.starts_with(scheme)) return true;
    return false;
}

bool uriCarriesPassword(std::string_view uri) {
    auto scheme = uri.find("://");
    auto query = uri.find('?');
    if (query != std::string_view::npos) {
        std::string_view params = uri.substr(query + 1);
        for (std::size_t at = 0; at <= params.size();) {
            std::size_t end = std::min(params.find('&', at), params.size());
            if (params.substr(at, end - at).starts_with("password=")) return true;
            at = end + 1;
        }
    }
    if (scheme == std::string_view::npos) return false;
    std::string_view authority = uri.substr(scheme + 3, std::min(uri.find('/', scheme + 3), query) - scheme - 3);
    auto at = authority.rfind('@');
    return at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos;
}

std::string redactedUri(const std::string& uri) {
    // postgresql://user:password@host/...: the password goes, the rest stays readable.
    auto scheme = uri.find("://");
    auto at = uri.find('@');
    if (scheme == std::string::npos || at == std::string::npos) return uri;
    auto colon = uri.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return uri;
    std::string out = uri.substr(0, colon);
    out += ":***";
    out += uri.substr(at);
    return out;
}

std::unique_ptr<Database> openPostgres(const std::string& uri, std::string& error) {
    PGconn* conn = PQconnectdb(uri.c_str());
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        error = redactedUri(uri) + ": " + (conn != nullptr ? PQerrorMessage(conn) : "cannot connect");
        while (!error.empty() && error.back() == '\n') error.pop_back();
        PQfinish(conn);
        return nullptr;
    }
    auto db = std::make_unique<PostgresDatabase>(conn);
    // Notices (of IF NOT EXISTS and the like) are not the log's business.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    if (!db->exec("SET client_min_messages = warning") || !db->exec("SET synchronous_commit = on")) {
        error = redactedUri(uri) + ": " + db->error();
        return nullptr;
    }
    return db;
}

}  // namespace dsserver::store
