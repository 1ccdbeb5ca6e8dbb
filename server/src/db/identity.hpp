#pragma once
// Who a transaction runs as, and the one statement that says so to PostgreSQL. Every module
// sets the same settings in the same way: the role (SET LOCAL ROLE, passed as a value, never
// as SQL text), request.jwt.claims (read by auth.uid() and auth.jwt()) and the request's
// method, path and headers (empty when the work is not on behalf of an HTTP request), all
// local to the transaction so that nothing leaks to the next user of a pooled connection.
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace velmora::db {

// What row rules may read of the HTTP request behind a transaction.
struct RequestSettings {
    std::string method, path;         // request.method, request.path
    std::string headers_json = "{}";  // request.headers (credentials left out by the caller)
    bool operator==(const RequestSettings&) const = default;
};

struct Identity {
    std::string role = "anon";       // anon, authenticated, service_role, or a module's own role
    std::string claims_json = "{}";  // request.jwt.claims
    std::optional<RequestSettings> request{};
    bool read_only = false;

    static Identity service() { return {"service_role", R"({"role":"service_role"})"}; }
    bool operator==(const Identity&) const = default;
};

// The roles a token may name (a module's own role is never taken from a token).
bool is_api_role(std::string_view role);

// The statement that applies an identity inside an open transaction, and its parameters. Its
// last call refuses a token whose sign-in session has ended (signed out, paused, deleted) with
// SQLSTATE PT401 (db::ErrorClass::session_ended), so every request learns it in the round trip
// it makes anyway.
inline constexpr const char* kIdentitySql =
    "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
    "set_config('request.method', $3, true), set_config('request.path', $4, true), "
    "set_config('request.headers', $5, true), auth.require_live_session()";
Params identity_params(const Identity& identity);

}  // namespace velmora::db
