/*
 * Writes INSERT ... SELECT statements whose rows come from a single JSON parameter, with an
 * optional ON CONFLICT clause. Rows go either through json_populate_recordset, where absent keys
 * become NULL, or row by row as jsonb so that absent keys can take column defaults.
 */
#include "rest/sql_insert.hpp"

#include <algorithm>

namespace velmora::rest {
namespace {

std::string column_list(const std::vector<std::string>& columns) {
    std::string list;
    for (const auto& c : columns) list += (list.empty() ? "" : ", ") + quote_ident(c);
    return list;
}

// Keys absent from a row take the column's default rather than NULL, so each row is read
// as jsonb to ask which keys it has.
std::string rows_with_defaults(const InsertRows& rows, Params& params) {
    std::string values;
    for (const auto& name : rows.columns) {
        // The lookup result is used directly, so every listed column must exist in rows.table.
        const Column& c = *rows.table->column(name);
        std::string value = "_r." + quote_ident(name);
        // If done defaults to false, a row {"id":1} fails the ? 'done' test and gets false. A
        // column with no catalog default, generated ones included, keeps _r's NULL.
        if (!c.default_expr.empty())
            value = "CASE WHEN _j.e ? " + quote_literal(name) + " THEN " + value + " ELSE " +
                    c.default_expr + " END";
        values += (values.empty() ? "" : ", ") + value;
    }
    return values + " FROM jsonb_array_elements(" + params.add(rows.rows_json, "jsonb") +
           ") AS _j(e), jsonb_populate_record(NULL::" + rows.target + ", _j.e) AS _r";
}

std::string on_conflict(const InsertRows& rows) {
    const auto& conflict = *rows.on_conflict;
    std::string sql = " ON CONFLICT (" + column_list(conflict.columns) + ") ";
    if (conflict.ignore) return sql + "DO NOTHING";
    // The conflict columns already match; updating them would only re-check keys.
    std::string set;
    for (const auto& c : rows.columns)
        if (std::find(conflict.columns.begin(), conflict.columns.end(), c) ==
            conflict.columns.end())
            set += (set.empty() ? "" : ", ") + quote_ident(c) + " = EXCLUDED." + quote_ident(c);
    // When every inserted column is a conflict column, SET would be empty, so the first conflict
    // column is assigned to itself to keep DO UPDATE valid.
    if (set.empty()) {
        const std::string& first = conflict.columns.front();
        set = quote_ident(first) + " = EXCLUDED." + quote_ident(first);
    }
    return sql + "DO UPDATE SET " + set;
}

}  // namespace

std::string insert_sql(const InsertRows& rows, Params& params) {
    const std::string list = column_list(rows.columns);
    std::string sql = "INSERT INTO " + rows.target + " (" + list + ") SELECT ";
    if (rows.missing_default)
        sql += rows_with_defaults(rows, params);
    else
        sql += list + " FROM json_populate_recordset(NULL::" + rows.target + ", " +
               params.add(rows.rows_json, "json") + ")";
    if (rows.on_conflict) sql += on_conflict(rows);
    return sql;
}

std::string insert_defaults_sql(std::string_view target) {
    return "INSERT INTO " + std::string(target) + " DEFAULT VALUES";
}

}  // namespace velmora::rest
