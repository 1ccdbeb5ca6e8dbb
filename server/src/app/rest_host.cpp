/*
 * Bridges HTTP requests under /rest/v1/ to the REST engine. handle() strips the prefix, copies the
 * headers the engine reads into a rest::Request, plans it against the current schema cache, and
 * runs the planned SQL on a pooled connection under the caller's identity. reload_schema() fetches
 * one JSON document with the schema query and swaps it in under the mutex. handle() takes its own
 * shared_ptr copy through cache(), so a reload during a request leaves that request on the old
 * cache. Until the first successful reload, every request is answered with PGRST002.
 */
#include "app/rest_host.hpp"

#include <spdlog/spdlog.h>

#include "db/availability.hpp"
#include "db/transaction.hpp"
#include "rest/rest.hpp"
#include "rest/schema_cache.hpp"

namespace velmora::app {
namespace {

// handle() drops this many leading bytes of the path without comparing them. A path no longer than
// the prefix, such as "/rest/v1/" itself, becomes an empty engine path.
constexpr std::string_view kPrefix = "/rest/v1/";

// Takes the engine response by value so its headers and body can be moved rather than copied.
http::Response to_http(rest::Response r) {
    http::Response out;
    out.status = r.status;
    out.headers = std::move(r.headers);
    out.body = std::move(r.body);
    return out;
}

// A failed statement or connection; an outage's libpq text is logged here, never answered.
http::Response failure(const Error& e, bool anonymous) {
    if (db::is_unavailable(e))
        spdlog::warn("rest: the database is not reachable: {} ({})", e.message, e.code);
    return to_http(rest::error_response(e, anonymous));
}

}  // namespace

// Copies the pointer under the lock, so the caller holds a whole cache even if reload_schema()
// replaces it meanwhile. It is null before the first successful load.
std::shared_ptr<const rest::SchemaCache> RestHost::cache() const {
    std::lock_guard lock(mutex_);
    return cache_;
}

// The query must give exactly one row with a non-null first column. Zero rows, several rows or a
// NULL all give the "schema" error and keep the previous cache. Parsing happens before the lock is
// taken, so requests wait only for the pointer swap.
Result<void> RestHost::reload_schema() {
    auto lease = pool_.acquire();
    if (!lease) return lease.error();
    auto rows = (*lease)->exec(rest::schema_cache_sql());
    if (!rows) return rows.error();
    if (rows->rows() != 1 || rows->columns() < 1 || rows->is_null(0, 0))
        return Error{"schema", "the schema query returned no document"};
    auto loaded = rest::load_schema_cache(rows->get(0, 0));
    if (!loaded) return loaded.error();
    std::lock_guard lock(mutex_);
    cache_ = loaded.value();
    return {};
}

// Whether the caller is anonymous comes from the role string "anon" and is passed to every error
// response below.
http::Response RestHost::handle(const http::Request& request, http::RequestContext& ctx) const {
    const bool anonymous = ctx.caller.role == "anon";
    auto schema = cache();
    if (!schema)
        return to_http(rest::error_response(Error{"PGRST002", "the schema cache is not loaded yet"},
                                            anonymous));

    rest::Request rr;
    rr.method = request.method;
    std::string_view path = request.path;
    rr.path =
        path.size() > kPrefix.size() ? std::string(path.substr(kPrefix.size())) : std::string();
    rr.query = request.query;
    rr.prefer = request.header("prefer");
    rr.range = request.header("range");
    rr.accept = request.header("accept");
    rr.content_type = request.header("content-type");
    rr.accept_profile = request.header("accept-profile");
    rr.content_profile = request.header("content-profile");
    rr.body = request.body;

    // A request the planner rejects is answered here, before any connection is leased.
    auto plan = rest::plan(rr, *schema);
    if (!plan) return to_http(rest::error_response(plan.error(), anonymous));

    auto lease = ctx.db().acquire();
    if (!lease) return failure(lease.error(), anonymous);
    db::Connection& conn = **lease;
    // The identity depends on plan->read_only, so it can only be built after planning.
    auto identity = ctx.identity(request, plan->read_only);
    // Pads the first row, or an empty row when none came back, to three columns. This lets
    // respond() read them without checking the result's shape.
    auto first_row = [](const db::PgResult& rows) {
        std::vector<std::optional<std::string>> row;
        if (rows.rows() > 0) row = rows.row(0);
        row.resize(3);
        return row;
    };
    // Reads commit in the same round trip.
    if (plan->read_only) {
        auto result = db::run_statement(conn, identity, plan->sql, plan->params);
        if (!result) return failure(result.error(), anonymous);
        return to_http(rest::respond(*plan, first_row(*result)));
    }
    // Writes stay open until the response says whether the change may stand (e.g. a
    // single-object write that touched several rows must not); otherwise it rolls back.
    auto open = db::run_statement_open(conn, identity, plan->sql, plan->params);
    if (!open) return failure(open.error(), anonymous);
    // respond() sees the rows while the write transaction is still open; its status decides
    // whether to commit.
    auto response = rest::respond(*plan, first_row(open->rows));
    // Only a status below 400 with no rollback in the plan commits. If the commit fails, its error
    // replaces the response. In every other case the transaction is left uncommitted when `open`
    // goes out of scope.
    if (response.status < 400 && !plan->rollback)
        if (auto commit = open->transaction.commit(); !commit)
            return failure(commit.error(), anonymous);
    return to_http(std::move(response));
}

}  // namespace velmora::app
