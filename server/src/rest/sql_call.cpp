/*
 * Builds function calls as FROM items aliased by the function's own quoted name, plus the SELECTs
 * that read from them. Argument values always go through Params, cast to the argument types the
 * cache lists.
 */
#include "rest/sql_call.hpp"

#include <algorithm>

namespace velmora::rest {
namespace {

std::string invocation(const Function& fn, std::string_view schema, std::string_view args) {
    return qualified_name(schema, fn.name) + "(" + std::string(args) + ") AS " +
           quote_ident(fn.name);
}

}  // namespace

// The function must have at least one argument. An empty body is sent as "{}" so the call still
// receives a json value.
std::string call_with_whole_body(const Function& fn, std::string_view schema, std::string body,
                                 Params& params) {
    return invocation(fn, schema,
                      params.add(body.empty() ? "{}" : std::move(body), fn.args.front().type));
}

// Walks the function's arguments rather than the query's. Unknown query keys are ignored, absent
// arguments are left out so their defaults apply, and a repeated key uses its first value.
std::string call_with_query_args(const Function& fn, std::string_view schema,
                                 const std::vector<std::pair<std::string, std::string>>& args,
                                 Params& params) {
    std::string named;
    for (const auto& a : fn.args) {
        if (!a.is_input()) continue;
        auto it = std::find_if(args.begin(), args.end(),
                               [&](const auto& kv) { return kv.first == a.name; });
        if (it == args.end()) continue;
        named += (named.empty() ? "" : ", ") + quote_ident(a.name) +
                 " := " + params.add(it->second, a.type);
    }
    return invocation(fn, schema, named);
}

std::string call_with_body_fields(const Function& fn, std::string_view schema, std::string body,
                                  const std::vector<std::string>& given, Params& params) {
    std::string record, named;
    for (const auto& a : fn.args) {
        if (!a.is_input() || std::find(given.begin(), given.end(), a.name) == given.end()) continue;
        record += (record.empty() ? "" : ", ") + quote_ident(a.name) + " " + a.type;
        named +=
            (named.empty() ? "" : ", ") + quote_ident(a.name) + " := _a." + quote_ident(a.name);
    }
    // When no given key names an input argument, no json parameter is added and the function is
    // called with no arguments.
    if (record.empty()) return invocation(fn, schema, named);
    return "json_to_record(" + params.add(std::move(body), "json") + ") AS _a(" + record + "), " +
           invocation(fn, schema, named);
}

// The call's alias is also its column name, so the value is read as "f"."f"; the constant 1s fill
// the page and total columns that respond() expects.
std::string single_value_sql(const Function& fn, std::string_view call, bool with_value) {
    const std::string alias = quote_ident(fn.name);
    return "SELECT " +
           (with_value ? "to_json(" + alias + "." + alias + ")::text" : std::string("NULL::text")) +
           ", 1::bigint, 1::bigint FROM " + std::string(call);
}

std::string call_rows_sql(const Function& fn, std::string_view call) {
    return "SELECT " + quote_ident(fn.name) + ".* FROM " + std::string(call);
}

}  // namespace velmora::rest
