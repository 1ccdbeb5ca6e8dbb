#pragma once
// Writes the SQL for a checked request tree: select lists with embedded
// resources as correlated subqueries, WHERE clauses, ORDER BY and paging, and
// the outer select that turns the rows into the statement's one row. Writes and
// function calls (sql_insert.*, sql_update.*, sql_call.*) feed their rows to the
// same outer select. Every value becomes a parameter; every name was checked
// against the schema.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "rest/request_model.hpp"
#include "rest/sql_text.hpp"

namespace velmora::rest {

// The name under which the rows of a write or a function call are read.
inline constexpr std::string_view kSourceName = "pgrst_source";
// The row of a write that returns nothing: no body, no counts.
inline constexpr std::string_view kNoBodyRow = "SELECT NULL::text, NULL::bigint, NULL::bigint";

// WITH pgrst_source AS (<source>) <rest>
std::string with_source(std::string_view source, std::string_view rest);
// A statement of the table's row type that returns no rows: a write that can change nothing.
std::string no_rows_sql(const Table& table, std::string_view target);

// A write's statement: INSERT, UPDATE or DELETE, or the SELECT of no rows.
struct WriteSql {
    std::string sql;
    bool changes_rows = true;  // false: the SELECT, which takes no RETURNING
};

// How the outer select builds the statement's row (body, rows in the page, total).
struct OuterSelect {
    BodyShape shape = BodyShape::array;
    bool strip_nulls = false;
    // An item of an array body: the row, or (a set of scalars) the row's one value.
    std::string array_item = "_t";
    std::string from;  // FROM item of the rows
    // Whether the root's conditions apply here; a write applied them already.
    bool filtered = true;
    // Counted with the same conditions for the total, when a count was asked for.
    std::optional<std::string> count_from;
};

class SqlWriter {
  public:
    explicit SqlWriter(Params& params) : params_(params) {}

    // Column expressions and embed subqueries of a node, comma separated.
    Result<std::string> select_list(const Node& node);
    // The node's own conditions, its join to the parent, and EXISTS for `!inner`
    // children, joined with AND ("" when there are none). Rendered once per node.
    Result<std::string> where(const Node& node);
    // " ORDER BY … LIMIT … OFFSET …" (leading space) or "".
    Result<std::string> order_and_paging(const Node& node);
    // FROM item of an embedded node, junction join included.
    std::string embed_from(const Node& node) const;

    Result<std::string> column_ref(const Node& node, const Field& field,
                                   std::string* type = nullptr);

    // SELECT <body>, count(*), <total> FROM (SELECT <list> FROM <from> WHERE … ORDER … LIMIT …)
    // AS _t
    Result<std::string> outer_select(const Node& root, const OuterSelect& outer);

  private:
    Result<std::string> condition(const Node& node, const Condition& c);
    Result<std::string> filter(const Node& node, const Filter& f);
    Result<std::string> embed(const Node& parent, const Node& child);
    Result<std::string> exists(const Node& parent, const Node& child);
    std::vector<std::string> join_conditions(const Node& parent, const Node& child) const;

    Params& params_;
    std::map<const Node*, std::string> where_cache_;
};

Error unknown_column(const Table& table, std::string_view column);

}  // namespace velmora::rest
