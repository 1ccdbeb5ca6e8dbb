/*
 * Pipeline::run sends BEGIN, the identity settings and optionally one named prepared statement and
 * a COMMIT in one libpq pipeline, then reads the results back in order. begin, run_statement and
 * run_statement_open choose whether a statement and COMMIT go along, and a Transaction comes back
 * only when the pipeline leaves one open. commit and rollback clear conn_ before acting, so a
 * transaction ends at most once, and every failure path goes through rollback_open.
 */
#include "db/transaction.hpp"

#include <optional>

namespace velmora::db {

bool is_api_role(std::string_view role) {
    return role == "anon" || role == "authenticated" || role == "service_role";
}

Params identity_params(const Identity& id) {
    RequestSettings none;
    // Without request settings a default-constructed RequestSettings fills in, so kIdentitySql
    // gets its five parameters in every case.
    const RequestSettings& r = id.request ? *id.request : none;
    return {id.role, id.claims_json, r.method, r.path, r.headers_json};
}

namespace {

const char* begin_sql(const Identity& id) {
    return id.read_only ? "BEGIN READ ONLY" : "BEGIN";
}

bool succeeded(const PGresult* r) {
    auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// ROLLBACK goes out only when libpq reports the session not idle; its result is discarded, since
// callers are already returning an error.
void rollback_open(Connection& conn) noexcept {
    if (!conn.connected()) return;
    if (PQtransactionStatus(conn.raw()) != PQTRANS_IDLE) PgResult(PQexec(conn.raw(), "ROLLBACK"));
}

}  // namespace

// BEGIN, the identity and optionally one statement (and COMMIT) in one pipeline.
struct Pipeline {
    static Result<std::pair<PgResult, std::optional<Transaction>>> run(Connection& conn,
                                                                       const Identity& identity,
                                                                       const std::string* sql,
                                                                       const Params& params,
                                                                       bool commit);
};

Result<std::pair<PgResult, std::optional<Transaction>>> Pipeline::run(Connection& conn,
                                                                      const Identity& identity,
                                                                      const std::string* sql,
                                                                      const Params& params,
                                                                      bool commit) {
    PGconn* pg = conn.raw();
    if (PQenterPipelineMode(pg) != 1) return error_from(nullptr, pg);

    int commands = 0;
    // Only commands libpq accepted are counted, so commands equals the results to read back:
    // BEGIN, identity, PREPARE, EXECUTE and COMMIT make 5.
    auto send_ok = [&](int rc) {
        if (rc == 1) ++commands;
        return rc == 1;
    };
    bool sent = send_ok(
        PQsendQueryParams(pg, begin_sql(identity), 0, nullptr, nullptr, nullptr, nullptr, 0));
    const auto settings = identity_params(identity);
    const auto setting_values = param_pointers(settings);
    sent = sent && send_ok(PQsendQueryParams(pg, kIdentitySql, 5, nullptr, setting_values.data(),
                                             nullptr, nullptr, 0));
    int prepare_index = -1, statement_index = -1;
    std::vector<const char*> values;
    if (sql && sent) {
        // A statement new to this connection gets a name recorded before PREPARE is sent;
        // prepare_index marks its result, and name is looked up again to point at the stored copy.
        const std::string* name = conn.prepared_name(*sql);
        if (!name) {
            auto fresh = conn.remember_prepared(*sql);
            prepare_index = commands;
            sent = send_ok(PQsendPrepare(pg, fresh.c_str(), sql->c_str(), 0, nullptr));
            name = conn.prepared_name(*sql);
        }
        values = param_pointers(params);
        statement_index = commands;
        sent =
            sent && send_ok(PQsendQueryPrepared(pg, name->c_str(), static_cast<int>(values.size()),
                                                values.data(), nullptr, nullptr, 0));
        if (commit)
            sent = sent && send_ok(PQsendQueryParams(pg, "COMMIT", 0, nullptr, nullptr, nullptr,
                                                     nullptr, 0));
    }
    // Once a send fails nothing more is sent and no result is read; failure takes libpq's
    // connection error.
    sent = sent && PQpipelineSync(pg) == 1;

    std::optional<Error> failure;
    bool prepare_failed = false;
    PgResult statement_result;
    if (!sent) failure = error_from(nullptr, pg);
    // After the first failing command the server aborts the rest, which report
    // PGRES_PIPELINE_ABORTED and are skipped, so failure keeps the first real error.
    for (int i = 0; sent && i < commands; ++i) {
        PgResult r(PQgetResult(pg));
        if (!r.raw()) {
            failure = failure.value_or(error_from(nullptr, pg));
            break;
        }
        while (PGresult* extra = PQgetResult(pg)) PQclear(extra);  // the NULL that ends command i
        if (PQresultStatus(r.raw()) == PGRES_PIPELINE_ABORTED) {
            if (i == prepare_index) prepare_failed = true;
            continue;
        }
        if (!succeeded(r.raw())) {
            if (i == prepare_index) prepare_failed = true;
            if (!failure) failure = error_from(r.raw(), pg);
            continue;
        }
        if (i == statement_index) statement_result = r;
    }
    // The sync marker, then back to normal mode.
    for (int guard = 0; sent && guard < 4; ++guard) {
        PgResult r(PQgetResult(pg));
        if (!r.raw() || PQresultStatus(r.raw()) == PGRES_PIPELINE_SYNC) break;
    }
    PQexitPipelineMode(pg);

    if (failure) {
        // A PREPARE that failed, was aborted or never went out leaves no statement on the server,
        // so its name is forgotten and the next call prepares again.
        if (prepare_index >= 0 && (prepare_failed || !sent)) conn.forget_prepared(*sql);
        rollback_open(conn);
        return *failure;
    }
    std::optional<Transaction> open;
    // Only a pipeline that carried its own COMMIT returns no Transaction: begin (no statement) and
    // run_statement_open (no COMMIT) get an open one.
    if (!(sql && commit)) open.emplace(Transaction(&conn));
    return std::pair{std::move(statement_result), std::move(open)};
}

Result<Transaction> Transaction::begin(Connection& conn, const Identity& identity) {
    auto r = Pipeline::run(conn, identity, nullptr, {}, false);
    if (!r) return r.error();
    // begin sends no statement, so second is set.
    return std::move(*r->second);
}

Result<Transaction> Transaction::begin_as_owner(Connection& conn) {
    // A plain BEGIN without identity settings, so statements run as the login role.
    if (auto b = conn.exec("BEGIN"); !b) {
        rollback_open(conn);
        return b.error();
    }
    return Transaction(&conn);
}

Result<void> Transaction::commit() {
    if (!conn_) return Error::database("25P01", "no transaction is open");
    // conn_ is cleared before COMMIT, so after a failed commit the destructor does nothing and
    // rollback_open here ends whatever is left.
    Connection* conn = std::exchange(conn_, nullptr);
    if (auto c = conn->exec("COMMIT"); !c) {
        rollback_open(*conn);
        return c.error();
    }
    return {};
}

void Transaction::rollback() noexcept {
    if (Connection* conn = std::exchange(conn_, nullptr)) rollback_open(*conn);
}

Result<PgResult> run_statement(Connection& conn, const Identity& identity, const std::string& sql,
                               const Params& params) {
    auto r = Pipeline::run(conn, identity, &sql, params, true);
    if (!r) return r.error();
    return std::move(r->first);
}

Result<OpenStatement> run_statement_open(Connection& conn, const Identity& identity,
                                         const std::string& sql, const Params& params) {
    auto r = Pipeline::run(conn, identity, &sql, params, false);
    if (!r) return r.error();
    // commit is false here, so second holds a Transaction.
    return OpenStatement{std::move(r->first), std::move(*r->second)};
}

}  // namespace velmora::db
