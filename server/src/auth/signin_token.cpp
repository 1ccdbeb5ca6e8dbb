// POST /token: one endpoint, a grant per sign-in flow.
#include "auth/service.hpp"

namespace velmora::auth {

// The grant comes from the query string and the body is parsed once for every grant. A malformed
// body is therefore reported before an unknown grant_type.
http::Response AuthService::token(const http::Request& request, http::RequestContext&) {
    const std::string grant = request.query_param("grant_type").value_or("");
    auto body = parse_body(request);
    if (!body) return error_response(body.error());
    if (grant == "password") return password_grant(request, *body);
    if (grant == "refresh_token") return refresh_grant(request, *body);
    if (grant == "pkce") return pkce_grant(request, *body);
    return error_response("validation_failed",
                          "grant_type must be password, refresh_token or pkce");
}

}  // namespace velmora::auth
