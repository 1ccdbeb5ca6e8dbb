#pragma once
// libpq connections: the only place the server opens one, so that every session is set up the
// same way whichever module asks (see Connection::open). PgResult owns a PGresult; Connection
// owns a PGconn and caches named prepared statements per SQL text, so a repeated statement is
// planned once per connection. A failed statement becomes an Error whose code is the SQLSTATE
// and whose message, details and hint are PostgreSQL's own fields. A failed connect reports
// code "08001", a lost connection "08006".
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace velmora::db {

using Params = std::vector<std::optional<std::string>>;

class PgResult {
  public:
    PgResult() = default;
    explicit PgResult(PGresult* r) : r_(r, &PQclear) {}

    int rows() const { return r_ ? PQntuples(r_.get()) : 0; }
    bool empty() const { return rows() == 0; }
    int columns() const { return r_ ? PQnfields(r_.get()) : 0; }
    bool is_null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
    std::string_view get(int row, int col) const {
        return {PQgetvalue(r_.get(), row, col),
                static_cast<std::size_t>(PQgetlength(r_.get(), row, col))};
    }
    std::optional<std::string> value(int row, int col) const {
        if (is_null(row, col)) return std::nullopt;
        return std::string(get(row, col));
    }
    std::string_view column_name(int col) const { return PQfname(r_.get(), col); }
    int column(std::string_view name) const;  // -1 when absent
    std::vector<std::optional<std::string>> row(int index) const;
    long affected_rows() const;  // for INSERT/UPDATE/DELETE without RETURNING
    PGresult* raw() const { return r_.get(); }

  private:
    std::shared_ptr<PGresult> r_;
};

// Error from a failed PGresult (or the connection when there is none).
Error error_from(const PGresult* result, PGconn* conn);

class Connection {
  public:
    // Every session runs in UTC: the page compares timestamps as text, and a session's time
    // zone must not depend on the database's default. `application_name`, when given, names
    // the session in pg_stat_activity (long-lived sessions, so that operators can tell them).
    static Result<std::unique_ptr<Connection>> open(const std::string& conninfo,
                                                    std::string_view application_name = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One statement (extended protocol, parameters never pasted into the SQL).
    Result<PgResult> exec(std::string_view sql, const Params& params = {});
    // Same, through a named prepared statement cached by SQL text.
    Result<PgResult> exec_prepared(const std::string& sql, const Params& params = {});
    // Several statements in one string, no parameters (migrations, seeds, fixtures).
    Result<void> exec_script(const std::string& sql);

    // Whether a statement for this SQL text has been prepared on this connection.
    const std::string* prepared_name(const std::string& sql) const;
    std::string remember_prepared(const std::string& sql);
    void forget_prepared(const std::string& sql);

    bool connected() const { return PQstatus(conn_) == CONNECTION_OK; }
    // Connected and outside any transaction: fit to hand to the next user.
    bool healthy() const;
    PGconn* raw() const { return conn_; }

  private:
    explicit Connection(PGconn* conn) : conn_(conn) {}
    PGconn* conn_;
    std::unordered_map<std::string, std::string> prepared_;
    unsigned long next_statement_ = 0;  // names are never reused, even after a failed prepare
};

std::vector<const char*> param_pointers(const Params& params);

}  // namespace velmora::db
