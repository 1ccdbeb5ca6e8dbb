#pragma once
// The REST engine: turns one /rest/v1 request into one SQL statement and turns
// that statement's single result row into the HTTP response.
//
// How the host runs a request:
//   1. cache = load_schema_cache(<the json returned by schema_cache_sql()>)
//      (at start-up and again after migrations; run as the server's login role);
//   2. auto p = plan(request, *cache);  on error: error_response(p.error(), anonymous);
//   3. BEGIN (READ ONLY when p.read_only) -> SET LOCAL ROLE + request.jwt.claims
//      -> execute p.sql with p.params (text parameters, types left to the server:
//      every parameter is written as $n::text::<type> so none has to be given);
//   4. auto r = respond(p, row)  -- respond() is pure and cheap;
//      COMMIT when r.status < 400 and !p.rollback, otherwise ROLLBACK
//      (a write asked for as a single object must not persist when it touched
//      zero or several rows);
//   5. a PostgreSQL error goes to error_response(Error{SQLSTATE, message, detail, hint},
//   anonymous).
//
// p.sql is the same text for the same request shape, so it may be prepared once
// per connection and keyed by its text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace velmora::rest {

struct SchemaCache;  // rest/schema_cache.hpp

// One SELECT returning one json value that describes the exposed schema `public`.
std::string_view schema_cache_sql();
Result<std::shared_ptr<const SchemaCache>> load_schema_cache(std::string_view json);

struct Request {
    std::string method;  // GET HEAD POST PATCH PUT DELETE
    std::string path;    // after /rest/v1/, e.g. "todos" or "rpc/fn"
    std::string query;   // raw query string, percent-encoded, '+' means space
    std::string prefer, range, accept, content_type, accept_profile, content_profile, body;
};

// What the response looks like once the statement has run.
enum class BodyShape {
    array,   // JSON array of rows (the default)
    object,  // exactly one row as a bare object, else 406 PGRST116
    scalar,  // a function's single value, passed through
    csv,     // text/csv
    none,    // return=minimal / headers-only / HEAD / void: no body
};

struct Plan {
    std::string sql;
    std::vector<std::optional<std::string>> params;
    bool read_only = false;
    bool rollback = false;  // Prefer: tx=rollback

    // Used by respond(); the statement's row is (body text, page rows, total rows).
    int success_status = 200;
    BodyShape shape = BodyShape::array;
    bool count_requested = false;  // Prefer: count=...; Content-Range then carries the total
    bool is_write = false;
    std::int64_t offset = 0;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> max_affected;     // Prefer: handling=strict, max-affected=n
    std::vector<std::string> preference_applied;  // values for Preference-Applied
};

Result<Plan> plan(const Request& request, const SchemaCache& cache);

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// `row` is the statement's one row: [0] body (json text or NULL), [1] number of
// rows in this page, [2] total number of rows when a count was asked for (else NULL).
Response respond(const Plan& plan, std::vector<std::optional<std::string>> row);

// The client library's error JSON {code, message, details, hint} with the status
// it expects. `anonymous` picks 401 over 403 for permission errors.
Response error_response(const Error& error, bool anonymous);

}  // namespace velmora::rest
