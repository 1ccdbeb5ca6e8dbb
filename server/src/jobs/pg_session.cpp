/*
 * Implements the libpq session. It connects with every session set to UTC, runs text-parameter
 * statements, and turns failures into Error values whose code is the SQLSTATE. It opens
 * transactions that act as one of the three API roles with that request's claims. exec and
 * exec_script both report through error_of; begin_as and commit build on exec.
 */
#include "jobs/pg_session.hpp"

#include <cstdlib>

namespace velmora::pg {

// The whitelist checked by begin_as before any role name reaches the server.
bool is_api_role(std::string_view role) {
    return role == "anon" || role == "authenticated" || role == "service_role";
}

long Rows::affected() const {
    const char* n = PQcmdTuples(res_.get());
    // PQcmdTuples gives an empty string when the command reports no row count, so that case yields
    // 0; "42" yields 42.
    return (n && *n) ? std::strtol(n, nullptr, 10) : 0;
}

Result<Session> Session::connect(const std::string& conninfo) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (!conn) return Error{"db", "out of memory connecting to the database"};
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string msg = PQerrorMessage(conn);
        PQfinish(conn);
        return Error{"db", "cannot connect to the database: " + msg};
    }
    Session s(conn, conninfo);
    // Timestamps are compared as text by the page: keep every session in UTC.
    if (auto r = s.exec("set time zone 'UTC'"); !r) return r.error();
    return s;
}

namespace {

// A null result means the failure is on the connection, so only the connection's message is
// available. Otherwise the SQLSTATE becomes the code, with "db" when the server sent none.
Error error_of(PGresult* res, PGconn* conn) {
    if (!res) return Error{"db", PQerrorMessage(conn)};
    auto field = [res](int code) {
        const char* v = PQresultErrorField(res, code);
        return std::string(v ? v : "");
    };
    std::string state = field(PG_DIAG_SQLSTATE);
    return Error{state.empty() ? "db" : state, field(PG_DIAG_MESSAGE_PRIMARY),
                 field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT)};
}

}  // namespace

Result<void> Session::exec_script(std::string_view sql) {
    std::string text(sql);
    Rows rows(PQexec(conn_.get(), text.c_str()));
    auto status = PQresultStatus(rows.raw());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
    return error_of(rows.raw(), conn_.get());
}

Result<Rows> Session::exec(std::string_view sql, const std::vector<Param>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    // nullopt becomes a null pointer, which libpq sends as SQL NULL.
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    std::string text(sql);
    // Types, lengths and formats are left null and the result format is 0, so every parameter goes
    // as text, the server infers its type, and results come back as text.
    PGresult* res = PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()),
                                 nullptr, values.data(), nullptr, nullptr, 0);
    Rows rows(res);
    // A null result is counted as a fatal error, so it goes to error_of.
    auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return rows;
    return error_of(res, conn_.get());
}

Result<void> Session::begin_as(const Identity& who) {
    // Checked before BEGIN, so an unknown role never opens a transaction.
    if (!is_api_role(who.role)) return Error{"42501", "unknown role '" + who.role + "'"};
    if (auto r = exec("begin"); !r) return r.error();
    // set_config('role') is SET LOCAL ROLE with the name as a value, never as SQL text.
    auto r = exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
                  {who.role, who.claims_json});
    // Roll back so a failed setup does not leave the session inside an open transaction.
    if (!r) {
        rollback();
        return r.error();
    }
    return {};
}

Result<void> Session::commit() {
    if (auto r = exec("commit"); !r) return r.error();
    return {};
}

// The result is discarded, and the function is noexcept, so Transaction's destructor can call it
// on any path.
void Session::rollback() noexcept {
    if (!conn_) return;
    PGresult* res = PQexec(conn_.get(), "rollback");
    PQclear(res);
}

}  // namespace velmora::pg
