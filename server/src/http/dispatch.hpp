#pragma once
// Everything between a parsed request and its handler that does not depend on the network
// library: CORS, the apikey check, JWT verification, routing and turning a handler's
// exception into a 500. The network layer (http/server.cpp) calls this on a worker thread.
#include "http/router.hpp"

namespace velmora::http {

// Works out the caller from the apikey (header, or `apikey` query parameter) and bearer token.
Caller identify(const Request& request, const Services& services);

// Answers preflights itself; adds CORS headers to every response.
Response dispatch(const Router& router, const Services& services, Request& request);

// The checks of `options` for `caller`; an error response when the request must stop here.
std::optional<Response> refuse(const RouteOptions& options, const Caller& caller);

void add_cors_headers(const Request& request, Response& response);
Response preflight(const Request& request);

}  // namespace velmora::http
