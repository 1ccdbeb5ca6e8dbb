#pragma once
// Writes the SQL for a checked request tree: select lists with embedded
// resources as correlated subqueries, WHERE clauses, ORDER BY and paging.
// Every value becomes a parameter; every name was checked against the schema.
#include <map>
#include <string>

#include "common/result.hpp"
#include "rest/request_model.hpp"
#include "rest/sql_text.hpp"

namespace velmora::rest {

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
