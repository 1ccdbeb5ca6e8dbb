#pragma once
// Function calls: the FROM item that calls a function with its arguments typed by the
// function's own signature, and the statement of a function that returns one value or none.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rest/schema_cache.hpp"
#include "rest/sql_text.hpp"

namespace velmora::rest {

// "public"."f"($1::json) AS "f": the body is the single unnamed json/jsonb argument.
std::string call_with_whole_body(const Function& fn, std::string_view schema, std::string body,
                                 Params& params);
// "public"."f"("a" := $1::integer, …) AS "f": arguments from the query string (GET).
std::string call_with_query_args(const Function& fn, std::string_view schema,
                                 const std::vector<std::pair<std::string, std::string>>& args,
                                 Params& params);
// json_to_record($1) AS _a("a" integer, …), "public"."f"("a" := _a."a", …) AS "f": the body's
// keys `given` as named arguments (POST).
std::string call_with_body_fields(const Function& fn, std::string_view schema, std::string body,
                                  const std::vector<std::string>& given, Params& params);

// SELECT <the value as JSON, or NULL>, 1, 1 FROM <call>: a scalar or void function's row.
std::string single_value_sql(const Function& fn, std::string_view call, bool with_value);
// SELECT "f".* FROM <call>: the function's rows, as the source of the outer select.
std::string call_rows_sql(const Function& fn, std::string_view call);

}  // namespace velmora::rest
