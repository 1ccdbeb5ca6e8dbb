#pragma once
// What a handler gets besides the request: the server's services and who is calling.
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "config/settings.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "security/jwt.hpp"
#include "security/secrets.hpp"

namespace velmora::http {

struct Request;

// Long-lived parts of the server, shared by all requests (all thread-safe).
struct Services {
    const config::Settings& settings;
    db::Pool& db;
    const security::Keys& keys;
    const security::JwtVerifier& jwt;
};

// Who is calling, worked out before the handler runs from the apikey and Authorization
// headers: a valid bearer JWT gives its role and claims; the service key (as apikey or bearer)
// gives service_role; otherwise the caller is anon. A bearer that is a JWT but fails to verify
// leaves `error` set (routes refuse such requests with 401 unless they opt out).
struct Caller {
    enum class ApiKey { none, publishable, service };
    ApiKey apikey = ApiKey::none;
    std::string role = "anon";
    std::shared_ptr<const security::Claims> claims;  // null unless a JWT was verified
    std::optional<Error> error;
    std::string bearer;  // the raw bearer value (a JWT or a key); never log it

    bool signed_in() const { return claims && !claims->sub.empty(); }
    std::string claims_json() const;  // request.jwt.claims
};

struct RequestContext {
    const Services& services;
    Caller caller;

    const config::Settings& settings() const { return services.settings; }
    db::Pool& db() const { return services.db; }
    const security::Keys& keys() const { return services.keys; }
    const security::JwtVerifier& jwt() const { return services.jwt; }

    // The caller's identity, with the request's settings, for db::Transaction and friends.
    db::Identity identity(const Request& request, bool read_only) const;
};

}  // namespace velmora::http
