/*
 * Turns a write's target, body columns and filter text into PostgreSQL UPDATE and DELETE
 * statements; the body reaches UPDATE as one json parameter that json_populate_record turns into a
 * row of the target's type.
 */
#include "rest/sql_update.hpp"

namespace velmora::rest {
namespace {

std::string where_clause(std::string_view where) {
    return where.empty() ? "" : " WHERE " + std::string(where);
}

}  // namespace

std::string update_sql(std::string_view target, const std::vector<std::string>& columns,
                       std::string row_json, std::string_view where, Params& params) {
    std::string set;
    for (const auto& c : columns)
        set += (set.empty() ? "" : ", ") + quote_ident(c) + " = _r." + quote_ident(c);
    const std::string table(target);
    return "UPDATE " + table + " SET " + set + " FROM json_populate_record(NULL::" + table + ", " +
           params.add(std::move(row_json), "json") + ") AS _r" + where_clause(where);
}

std::string delete_sql(std::string_view target, std::string_view where) {
    return "DELETE FROM " + std::string(target) + where_clause(where);
}

}  // namespace velmora::rest
