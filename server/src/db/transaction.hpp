#pragma once
// Running work as a request's identity: one transaction with the role switched (SET LOCAL
// ROLE) and the request settings that row rules and auth.uid()/auth.jwt() read
// (request.jwt.claims, request.method, request.path, request.headers), all local to the
// transaction so nothing leaks to the next user of the pooled connection.
//
//   auto r = db::in_transaction<int>(conn, {.role = "service_role"}, [&](db::Connection& c)
//       -> Result<int> { auto x = c.exec("select 1"); if (!x) return x.error(); return 1; });
#include <string>

#include "db/connection.hpp"

namespace velmora::db {

struct Identity {
    std::string role = "anon";        // anon, authenticated, service_role, or a module's own role
    std::string claims_json = "{}";   // request.jwt.claims
    std::string method, path;         // request.method, request.path
    std::string headers_json = "{}";  // request.headers
    bool read_only = false;
};

// BEGIN + the identity's settings, in one round trip.
Result<void> begin(Connection& conn, const Identity& identity);
void rollback(Connection& conn);

template <typename T, typename F>
Result<T> in_transaction(Connection& conn, const Identity& identity, F&& body) {
    if (auto ok = begin(conn, identity); !ok) {
        rollback(conn);
        return ok.error();
    }
    Result<T> result = body(conn);
    if (!result) {
        rollback(conn);
        return result;
    }
    if (auto commit = conn.exec("COMMIT"); !commit) {
        rollback(conn);
        return commit.error();
    }
    return result;
}

// The fast path of a request with one statement: BEGIN, the settings, the statement (named,
// prepared once per connection) and, with Finish::commit, COMMIT go out in one libpq pipeline,
// one round trip. With Finish::leave_open the transaction stays open on success (the caller
// then sends COMMIT or calls rollback()); on failure it is always rolled back.
enum class Finish { commit, leave_open };
Result<PgResult> run_statement(Connection& conn, const Identity& identity, const std::string& sql,
                               const Params& params, Finish finish = Finish::commit);

}  // namespace velmora::db
