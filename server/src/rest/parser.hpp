#pragma once
// Parsers for the pieces of the query grammar: select lists, filters, logic
// trees (`or=(…)`), order lists, and the query string itself. They know nothing
// about the schema; names are checked later by the planner.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "rest/ast.hpp"

namespace velmora::rest {

// Splits a raw query string into decoded (key, value) pairs, in order.
// '+' is a space; %XX is a byte. Malformed escapes are an error.
Result<std::vector<std::pair<std::string, std::string>>> parse_query_string(std::string_view query);
// The answer to a malformed %-escape in the request's path or query string.
Error bad_escape();

Result<std::vector<SelectItem>> parse_select(std::string_view text);
Result<Field> parse_field(std::string_view text);
// `value` is the right-hand side of `field=value`, e.g. "not.in.(1,2)".
Result<Filter> parse_filter(Field field, std::string_view value);
// `value` is the right-hand side of `or=` / `and=`, e.g. "(a.eq.1,and(b.gt.2,c.is.null))".
Result<LogicTree> parse_logic(bool is_or, bool negate, std::string_view value);
Result<std::vector<OrderTerm>> parse_order(std::string_view text);
// `columns=` of an insert: a comma list of (optionally double-quoted) names.
Result<std::vector<std::string>> parse_columns(std::string_view text);

// Stable text forms of the trees, for tests and diagnostics.
std::string dump(const std::vector<SelectItem>& items);
std::string dump(const Field& field);
std::string dump(const Filter& filter);
std::string dump(const LogicTree& tree);
std::string dump(const std::vector<OrderTerm>& terms);

}  // namespace velmora::rest
