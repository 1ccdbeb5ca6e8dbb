/*
 * Builds the database identity a handler's transaction runs as from the caller worked out in
 * dispatch: role, claims JSON and read-only flag, plus the request's method, path and headers as a
 * JSON object.
 */
#include "http/context.hpp"

#include "common/text.hpp"
#include "http/message.hpp"

namespace velmora::http {

std::string Caller::claims_json() const {
    // Without verified claims, the claims are only the role, e.g. an anon caller gives
    // {"role":"anon"}.
    if (claims) return claims->json;
    return "{\"role\":" + text::json_quote(role) + "}";
}

db::Identity RequestContext::identity(const Request& request, bool read_only) const {
    db::Identity id;
    id.role = caller.role;
    id.claims_json = caller.claims_json();
    id.read_only = read_only;
    db::RequestSettings settings;
    settings.method = request.method;
    settings.path = request.path;
    // Credentials stay out of request.headers: SQL has the verified claims instead.
    std::string headers = "{";
    for (const auto& [name, value] : request.headers) {
        // Names are compared exactly; request header names are lower-cased when the request is
        // built, so "Authorization" is caught too.
        if (name == "authorization" || name == "apikey" || name == "cookie") continue;
        if (headers.size() > 1) headers.push_back(',');
        headers += text::json_quote(name);
        headers.push_back(':');
        headers += text::json_quote(value);
    }
    headers.push_back('}');
    settings.headers_json = std::move(headers);
    id.request = std::move(settings);
    return id;
}

}  // namespace velmora::http
