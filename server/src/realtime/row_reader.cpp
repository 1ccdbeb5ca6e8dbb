#include "realtime/row_reader.hpp"

#include "common/sql_quote.hpp"

namespace velmora::realtime {
namespace {

// Selects one row by its key; names and types come from the catalogue.
std::string reread_sql(const TableInfo& t) {
    std::string sql = "select to_jsonb(r)::text from " + sql::quote_ident(t.schema) + "." +
                      sql::quote_ident(t.table) + " r where ";
    for (std::size_t i = 0; i < t.key_columns.size(); ++i) {
        if (i) sql += " and ";
        sql += "r." + sql::quote_ident(t.key_columns[i]) + " = ($1::jsonb ->> " +
               sql::quote_literal(t.key_columns[i]) + ")::" + t.key_types[i];
    }
    return sql;
}

// The name of the statement prepared for `sql` on this connection, preparing it first if
// need be: the same few statements run for every change, and parsing and planning them
// again each time was most of a re-read's cost. Outside pipeline mode.
Result<std::string> prepared(db::Connection& db, const std::string& sql) {
    if (const std::string* name = db.prepared_name(sql)) return *name;
    auto name = db.remember_prepared(sql);
    db::PgResult r(PQprepare(db.raw(), name.c_str(), sql.c_str(), 0, nullptr));
    if (!r.raw() || PQresultStatus(r.raw()) != PGRES_COMMAND_OK) {
        db.forget_prepared(sql);
        return db::error_from(r.raw(), db.raw());
    }
    return name;
}

bool send(PGconn* conn, const std::string& statement, const db::Params& params) {
    auto values = db::param_pointers(params);
    return PQsendQueryPrepared(conn, statement.c_str(), static_cast<int>(values.size()),
                               values.data(), nullptr, nullptr, 0) == 1;
}

// Drains results until the pipeline's sync for one identity; keeps the first error and
// the single value of the select.
Result<std::optional<std::string>> collect(PGconn* conn) {
    std::optional<Error> error;
    std::optional<std::string> value;
    int statement = 0, ends_in_a_row = 0;
    for (;;) {
        PGresult* res = PQgetResult(conn);
        if (!res) {
            // Each statement's results end with one null; two in a row mean a lost connection.
            if (++ends_in_a_row > 1 || PQstatus(conn) != CONNECTION_OK)
                return error.value_or(db::error_from(nullptr, conn));
            ++statement;
            continue;
        }
        ends_in_a_row = 0;
        auto status = PQresultStatus(res);
        if (status == PGRES_PIPELINE_SYNC) {
            PQclear(res);
            break;
        }
        if (status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR) {
            if (!error) error = db::error_from(res, conn);
        } else if (status == PGRES_PIPELINE_ABORTED) {
            if (!error)
                error = Error::database("25P02", "statement skipped after an earlier error");
        } else if (status == PGRES_TUPLES_OK && statement == 1 && PQntuples(res) > 0 &&
                   !PQgetisnull(res, 0, 0)) {
            value = std::string(PQgetvalue(res, 0, 0), PQgetlength(res, 0, 0));
        }
        PQclear(res);
    }
    if (error) return *error;
    return value;
}

}  // namespace

const char* change_type_name(ChangeType t) {
    switch (t) {
        case ChangeType::insert:
            return "INSERT";
        case ChangeType::update:
            return "UPDATE";
        case ChangeType::remove:
            return "DELETE";
    }
    return "";
}

std::vector<Result<std::optional<std::string>>> reread_as(db::Connection& db,
                                                          const TableInfo& table, ChangeType type,
                                                          const nlohmann::json& key,
                                                          const std::vector<db::Identity>& who) {
    std::vector<Result<std::optional<std::string>>> out;
    PGconn* conn = db.raw();
    auto fail_all = [&] {
        const Error why = db::error_from(nullptr, conn);
        out.clear();
        for (std::size_t i = 0; i < who.size(); ++i) out.emplace_back(why);
        return out;
    };
    if (who.empty()) return out;

    const std::string key_text = key.dump();
    const std::string qualified =
        sql::quote_ident(table.schema) + "." + sql::quote_ident(table.table);
    auto identity = prepared(db, db::kIdentitySql);
    auto select = prepared(db, type == ChangeType::remove
                                   ? "select case when has_table_privilege(current_user, $1, "
                                     "'select') then $2 end"
                                   : reread_sql(table));
    if (!identity || !select) {
        const Error why = identity ? select.error() : identity.error();
        for (std::size_t i = 0; i < who.size(); ++i) out.emplace_back(why);
        return out;
    }
    if (PQenterPipelineMode(conn) != 1) return fail_all();
    // Between two syncs the statements form one implicit transaction: the identity's settings
    // end with it, and an error in one identity's read leaves the others alone.
    bool sent = true;
    for (const auto& w : who) {
        if (!db::is_api_role(w.role)) continue;  // refused below, without asking the database
        sent = sent && send(conn, *identity, db::identity_params(w));
        if (type == ChangeType::remove)
            sent = sent && send(conn, *select, {qualified, key_text});
        else
            sent = sent && send(conn, *select, {key_text});
        sent = sent && PQpipelineSync(conn) == 1;
    }
    if (!sent) {
        fail_all();
        PQexitPipelineMode(conn);
        return out;
    }
    for (const auto& w : who) {
        if (!db::is_api_role(w.role))
            out.emplace_back(Error::database("42501", "unknown role '" + w.role + "'"));
        else
            out.push_back(collect(conn));
    }
    PQexitPipelineMode(conn);
    return out;
}

}  // namespace velmora::realtime
