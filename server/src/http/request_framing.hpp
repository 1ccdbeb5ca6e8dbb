#pragma once
// How the server reads the framing of a request (Boost.Beast's parser) and which framings
// it refuses. Shared by the server (server.cpp) and its fuzz target, so that both run the
// same parser configuration, limits and checks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace velmora::http::framing {

using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using Head = boost::beast::http::request_header<>;

// What to answer before closing the connection.
struct Refusal {
    int status;
    std::string message;
};

// A fresh parser for the next request on a connection: the head limited to
// `max_header_bytes`; the body unlimited until the route is known (see body_limit()).
void configure(Parser& parser, std::size_t max_header_bytes);

// After a failed read of the head: nullopt when the connection just ends (the peer closed,
// went quiet or the server stops) and is closed without an answer; otherwise what to answer
// (431 for a head over the limit, 400 for a malformed one) before closing.
std::optional<Refusal> head_error(const boost::beast::error_code& ec);

// After a head was read: refuses framings the server does not serve, so that a body's
// bytes are never read as another request (RFC 9112 §6.1, §6.3):
//  - a Transfer-Encoding other than exactly `chunked` ("identity", "gzip", "chunked, gzip",
//    "gzip, chunked", "xchunked", two fields, ...): 400 "unsupported transfer coding";
//  - Transfer-Encoding in an HTTP/1.0 request, or together with Content-Length: 400.
// The connection is closed after the answer.
std::optional<Refusal> check_head(const Parser& parser);

// A declared Content-Length over `limit`: 413, answered before the body is read.
std::optional<Refusal> declared_too_large(const Parser& parser, std::size_t limit);

// Sets the body limit once the route (and so its limit) is known.
void body_limit(Parser& parser, std::size_t limit);

// After a failed read of the body: nullopt when the peer went away or went quiet (closed
// without an answer); 413 over the limit; 400 for a malformed body (a bad or overflowing
// chunk size, a bad chunk extension, ...).
std::optional<Refusal> body_error(const boost::beast::error_code& ec, std::size_t limit);

}  // namespace velmora::http::framing
