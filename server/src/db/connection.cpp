/*
 * Implements the libpq wrappers. Results are read through PgResult, statements run through exec,
 * exec_prepared or exec_script, and error_from turns every failure of these into an Error. open
 * sets each new session to UTC and, when a name is given, sets its application name; the whole
 * open fails if that setup fails. exec_prepared prepares a statement on first use under a fresh
 * name and reuses it afterwards, and the cache lives on the Connection, so it is kept per session.
 */
#include "db/connection.hpp"

#include <spdlog/spdlog.h>

namespace velmora::db {
namespace {

// Gives an empty string when there is no result or the field is absent, so no Error field is built
// from a null pointer.
std::string field(const PGresult* r, int code) {
    const char* v = r ? PQresultErrorField(r, code) : nullptr;
    return v ? v : "";
}

// PGRES_EMPTY_QUERY counts as success, so an empty statement or script returns without error.
bool is_success(const PGresult* r) {
    auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY ||
           s == PGRES_PIPELINE_SYNC;
}

}  // namespace

int PgResult::column(std::string_view name) const {
    for (int c = 0; c < columns(); ++c)
        if (column_name(c) == name) return c;
    return -1;
}

std::vector<std::optional<std::string>> PgResult::row(int index) const {
    std::vector<std::optional<std::string>> out;
    out.reserve(columns());
    for (int c = 0; c < columns(); ++c) out.push_back(value(index, c));
    return out;
}

// PQcmdTuples gives an empty string for commands without a count, read here as 0. For example, "3"
// after an UPDATE of three rows gives 3.
long PgResult::affected_rows() const {
    const char* n = r_ ? PQcmdTuples(r_.get()) : "";
    return *n ? std::stol(n) : 0;
}

Error error_from(const PGresult* result, PGconn* conn) {
    Error e;
    e.kind = ErrorKind::database;
    e.code = field(result, PG_DIAG_SQLSTATE);
    e.message = field(result, PG_DIAG_MESSAGE_PRIMARY);
    e.details = field(result, PG_DIAG_MESSAGE_DETAIL);
    e.hint = field(result, PG_DIAG_MESSAGE_HINT);
    // No SQLSTATE, or a connection no longer OK, is reported as a lost connection, 08006. classify
    // then reads it as unavailable even when libpq returned no result at all.
    if (e.code.empty() || (conn && PQstatus(conn) != CONNECTION_OK)) {
        e.code = "08006";
        if (e.message.empty()) e.message = "the database connection was lost";
    }
    return e;
}

std::vector<const char*> param_pointers(const Params& params) {
    std::vector<const char*> out;
    out.reserve(params.size());
    // A nullopt parameter becomes a null pointer, which libpq sends as SQL NULL. The pointers are
    // valid only while params lives.
    for (const auto& p : params) out.push_back(p ? p->c_str() : nullptr);
    return out;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& conninfo,
                                                     std::string_view application_name) {
    // PQconnectdb returns a PGconn even on failure, so the message is copied before PQfinish frees
    // it.
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        // Trailing newlines and spaces are trimmed from libpq's message.
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        return Error::database("08001", "cannot connect to the database: " + message);
    }
    // Server notices (e.g. "already exists, skipping") go to the debug log, not stderr.
    PQsetNoticeProcessor(
        conn, [](void*, const char* message) { spdlog::debug("postgres: {}", message); }, nullptr);
    std::unique_ptr<Connection> out(new Connection(conn));
    Params setup{std::string(application_name)};
    // application_name is set only when non-empty: when $1 is empty, the case yields null and that
    // set_config never runs. The false argument makes both settings last for the session, not one
    // transaction.
    auto set = out->exec(
        "select set_config('TimeZone', 'UTC', false), "
        "case when $1 <> '' then set_config('application_name', $1, false) end",
        setup);
    // On failure, the unique_ptr closes the new connection as it returns.
    if (!set) return set.error();
    return out;
}

Connection::~Connection() {
    PQfinish(conn_);
}

bool Connection::healthy() const {
    // A connection left inside a transaction, or in a failed one, is not idle and so is not fit to
    // hand on.
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

Result<PgResult> Connection::exec(std::string_view sql, const Params& params) {
    std::string text(sql);
    auto values = param_pointers(params);
    // Parameters are sent as text with their types left for the server to infer, and the result
    // format 0 asks for text.
    PgResult r(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                            values.data(), nullptr, nullptr, 0));
    if (!r.raw() || !is_success(r.raw())) return error_from(r.raw(), conn_);
    return r;
}

const std::string* Connection::prepared_name(const std::string& sql) const {
    auto it = prepared_.find(sql);
    return it == prepared_.end() ? nullptr : &it->second;
}

std::string Connection::remember_prepared(const std::string& sql) {
    // The first SQL text gets v1, the next v2, and so on, whatever happened to earlier prepares.
    auto name = "v" + std::to_string(++next_statement_);
    prepared_.emplace(sql, name);
    return name;
}

void Connection::forget_prepared(const std::string& sql) {
    prepared_.erase(sql);
}

Result<PgResult> Connection::exec_prepared(const std::string& sql, const Params& params) {
    const std::string* name = prepared_name(sql);
    // On first use the name is recorded before preparing and dropped again if the prepare fails,
    // so a later call prepares again under a new name.
    if (!name) {
        auto fresh = remember_prepared(sql);
        PgResult prep(PQprepare(conn_, fresh.c_str(), sql.c_str(), 0, nullptr));
        if (!prep.raw() || !is_success(prep.raw())) {
            forget_prepared(sql);
            return error_from(prep.raw(), conn_);
        }
        // The name is looked up again so that it points at the string stored in the map rather
        // than at the local fresh, which goes out of scope.
        name = prepared_name(sql);
    }
    auto values = param_pointers(params);
    PgResult r(PQexecPrepared(conn_, name->c_str(), static_cast<int>(values.size()), values.data(),
                              nullptr, nullptr, 0));
    if (!r.raw() || !is_success(r.raw())) return error_from(r.raw(), conn_);
    return r;
}

Result<void> Connection::exec_script(const std::string& sql) {
    // PQexec without parameters uses the simple protocol, which is what lets one string hold
    // several statements.
    PgResult r(PQexec(conn_, sql.c_str()));
    if (!r.raw() || !is_success(r.raw())) return error_from(r.raw(), conn_);
    return {};
}

}  // namespace velmora::db
