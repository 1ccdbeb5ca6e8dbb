#include "db/transaction.hpp"

#include <optional>

namespace velmora::db {
namespace {

constexpr const char* kSettingsSql =
    "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
    "set_config('request.method', $3, true), set_config('request.path', $4, true), "
    "set_config('request.headers', $5, true)";

Params settings_params(const Identity& id) {
    return {id.role, id.claims_json, id.method, id.path, id.headers_json};
}

const char* begin_sql(const Identity& id) {
    return id.read_only ? "BEGIN READ ONLY" : "BEGIN";
}

bool succeeded(const PGresult* r) {
    auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

}  // namespace

void rollback(Connection& conn) {
    if (PQstatus(conn.raw()) != CONNECTION_OK) return;
    if (PQtransactionStatus(conn.raw()) != PQTRANS_IDLE) PgResult(PQexec(conn.raw(), "ROLLBACK"));
}

Result<void> begin(Connection& conn, const Identity& identity) {
    // BEGIN and the settings travel together; the statement list keeps parameters out of SQL.
    auto r = run_statement(conn, identity, std::string(), {}, Finish::leave_open);
    if (!r) return r.error();
    return {};
}

Result<PgResult> run_statement(Connection& conn, const Identity& identity, const std::string& sql,
                               const Params& params, Finish finish) {
    PGconn* pg = conn.raw();
    const bool open_only = sql.empty();  // begin(): leave the transaction open
    if (PQenterPipelineMode(pg) != 1) return error_from(nullptr, pg);

    int commands = 0;
    auto send_ok = [&](int rc) {
        if (rc == 1) ++commands;
        return rc == 1;
    };
    bool sent = send_ok(
        PQsendQueryParams(pg, begin_sql(identity), 0, nullptr, nullptr, nullptr, nullptr, 0));
    const auto settings = settings_params(identity);
    const auto setting_values = param_pointers(settings);
    sent = sent && send_ok(PQsendQueryParams(pg, kSettingsSql, 5, nullptr, setting_values.data(),
                                             nullptr, nullptr, 0));
    int prepare_index = -1, statement_index = -1;
    std::vector<const char*> values;
    if (!open_only && sent) {
        const std::string* name = conn.prepared_name(sql);
        if (!name) {
            auto fresh = conn.remember_prepared(sql);
            prepare_index = commands;
            sent = send_ok(PQsendPrepare(pg, fresh.c_str(), sql.c_str(), 0, nullptr));
            name = conn.prepared_name(sql);
        }
        values = param_pointers(params);
        statement_index = commands;
        sent =
            sent && send_ok(PQsendQueryPrepared(pg, name->c_str(), static_cast<int>(values.size()),
                                                values.data(), nullptr, nullptr, 0));
        if (finish == Finish::commit)
            sent = sent && send_ok(PQsendQueryParams(pg, "COMMIT", 0, nullptr, nullptr, nullptr,
                                                     nullptr, 0));
    }
    sent = sent && PQpipelineSync(pg) == 1;

    std::optional<Error> failure;
    bool prepare_failed = false;
    PgResult statement_result;
    if (!sent) failure = error_from(nullptr, pg);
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
        if (prepare_index >= 0 && (prepare_failed || !sent)) conn.forget_prepared(sql);
        rollback(conn);
        return *failure;
    }
    return statement_result;
}

}  // namespace velmora::db
