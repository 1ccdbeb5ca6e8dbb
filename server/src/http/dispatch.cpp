/*
 * Takes a parsed request through the steps every route shares. A preflight is answered at once.
 * Any other request is routed, the caller is identified from apikey and bearer, the route's
 * options may refuse it, and the handler runs with its exceptions turned into 500. Whatever the
 * outcome, add_cors_headers runs last, so refusals and 404s carry CORS headers too.
 */
#include "http/dispatch.hpp"

#include <spdlog/spdlog.h>

#include <exception>

#include "common/text.hpp"

namespace velmora::http {
namespace {

// Response headers a page script may read across origins; headers outside this list and the basic
// set stay hidden from it.
constexpr const char* kExposed =
    "Content-Range, Content-Location, Location, X-Supabase-Api-Version, x-relay-error, "
    "Retry-After, "
    "Preference-Applied";

// Only letters, digits, '-', '_', ',' and space pass, so an echoed list cannot put any other
// character into the response header; an empty string passes too, which preflight checks on its
// own.
bool is_header_list(std::string_view s) {
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ',' ||
              c == ' '))
            return false;
    return true;
}

// Unknown paths under a service prefix are errors, never the web version's start page.
bool is_service_path(std::string_view path) {
    for (std::string_view prefix : {"/rest/", "/auth/", "/storage/", "/realtime/", "/functions/"})
        if (path.starts_with(prefix)) return true;
    return false;
}

}  // namespace

// The apikey header wins over the query parameter; a key matching neither configured key leaves
// apikey none, which refuse() rejects on routes that require a key.
Caller identify(const Request& request, const Services& services) {
    Caller caller;
    std::string apikey(request.header("apikey"));
    if (apikey.empty()) apikey = request.query_param("apikey").value_or("");
    const auto& keys = services.keys;
    if (!apikey.empty()) {
        if (apikey == keys.publishable_key)
            caller.apikey = Caller::ApiKey::publishable;
        else if (apikey == keys.service_key)
            caller.apikey = Caller::ApiKey::service;
    }
    if (caller.apikey == Caller::ApiKey::service) caller.role = "service_role";

    auto auth = request.header("authorization");
    // "Bearer " is matched in any case and needs at least one more character; e.g. "bearer  abc"
    // is trimmed to "abc".
    if (auth.size() > 7 && text::iequals(auth.substr(0, 7), "bearer "))
        caller.bearer = text::trim(auth.substr(7));
    // A publishable key as bearer keeps whatever role the apikey gave, so a service apikey stays
    // service_role.
    if (caller.bearer.empty() || caller.bearer == keys.publishable_key) return caller;
    if (caller.bearer == keys.service_key) {
        caller.role = "service_role";
        return caller;
    }
    // Any other bearer that is not a JWT (e.g. a key the client sends when nobody is signed in)
    // leaves the role the apikey gave.
    if (!security::looks_like_jwt(caller.bearer)) return caller;
    auto verified = services.jwt.verify(caller.bearer);
    if (!verified) {
        caller.error = verified.error();
        return caller;
    }
    // A verified JWT's role replaces any role from the apikey, even service_role from a service
    // apikey.
    caller.claims = verified.value();
    caller.role = caller.claims->role;
    return caller;
}

// The apikey check comes first, so a request with no key and a bad JWT is told "Invalid API key".
std::optional<Response> refuse(const RouteOptions& options, const Caller& caller) {
    if (options.require_apikey && caller.apikey == Caller::ApiKey::none) {
        auto r = Response::json(
            401,
            R"({"message":"Invalid API key","hint":"Send the publishable key in the apikey header."})");
        return r;
    }
    if (options.reject_invalid_jwt && caller.error) {
        auto r = Response::error(401, caller.error->code, caller.error->message);
        r.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        return r;
    }
    return std::nullopt;
}

Response preflight(const Request& request) {
    Response r;
    r.status = 204;
    r.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
    auto requested = request.header("access-control-request-headers");
    r.set_header("Access-Control-Allow-Headers",
                 !requested.empty() && is_header_list(requested)
                     ? std::string(requested)
                     : "apikey, authorization, content-type, x-client-info, accept-profile, "
                       "content-profile, prefer, x-supabase-api-version, x-retry-count, x-upsert");
    r.set_header("Access-Control-Max-Age", "86400");
    return r;
}

void add_cors_headers(const Request& request, Response& response) {
    auto origin = request.header("origin");
    response.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : std::string(origin));
    if (!origin.empty()) response.set_header("Vary", "Origin");
    response.set_header("Access-Control-Expose-Headers", kExposed);
}

Response dispatch(const Router& router, const Services& services, Request& request) {
    Response response;
    if (request.method == "OPTIONS") {
        response = preflight(request);
    } else {
        const Router::Route* route = router.find(request.method, request.path);
        // Only paths outside the service prefixes fall back; e.g. an unknown /rest/v1/x gets 404
        // while /about goes to the fallback.
        if (!route && !is_service_path(request.path)) route = router.fallback();
        // The fallback answers only GET and HEAD; a POST to an unmatched page path also gets 404.
        if (!route ||
            (route == router.fallback() && request.method != "GET" && request.method != "HEAD")) {
            response = Response::error(404, "PGRST125",
                                       "no such endpoint: " + request.method + " " + request.path);
        } else {
            // The caller is identified only once a route is found, so 404s and preflights never
            // verify a JWT.
            RequestContext ctx{services, identify(request, services)};
            if (auto refusal = refuse(route->options, ctx.caller)) {
                response = std::move(*refusal);
            } else {
                try {
                    response = route->handler(request, ctx);
                } catch (const std::exception& e) {
                    spdlog::error("handler for {} {} failed: {}", request.method, request.path,
                                  e.what());
                    response = Response::error(500, "500", "internal server error");
                }
            }
        }
    }
    add_cors_headers(request, response);
    return response;
}

}  // namespace velmora::http
