// session-info: who the server takes the caller to be, read back through the database
// under the caller's own claims (the same path every row rule sees): user id, role,
// e-mail, assurance level and the server's clock. The page uses it to check a session
// end to end; it also shows the function conventions in their smallest form.
#include "functions/registry.hpp"

namespace velmora::functions {

Result<Reply> session_info(const nlohmann::json& body, FunctionContext& ctx) {
    if (!body.is_object()) return user_error(400, "The request body must be a JSON object");
    for (const auto& [key, value] : body.items())
        if (key != "include_claims") return user_error(400, "Unknown field '" + key + "'");
    bool include_claims = body.value("include_claims", false);
    auto row = ctx.as_caller(
        "select json_build_object('user_id', auth.uid(), 'role', current_user, "
        "'email', auth.jwt() ->> 'email', 'aal', auth.jwt() ->> 'aal', "
        "'server_time', to_char(now() at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
        "'claims', case when $1::boolean then auth.jwt() end)::text",
        {include_claims ? "true" : "false"});
    if (!row) return row.error();
    auto out = nlohmann::json::parse(row->value_or("{}"));
    if (!include_claims) out.erase("claims");
    out["ok"] = true;
    return Reply{200, std::move(out)};
}

}  // namespace velmora::functions
