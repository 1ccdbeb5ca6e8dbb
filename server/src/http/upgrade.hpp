#pragma once
// A connection handed over for a WebSocket upgrade (see http/router.hpp).
#include <utility>  // before Asio: Boost 1.74 + g++ 12

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/context.hpp"
#include "http/message.hpp"

namespace velmora::http {

struct Upgrade {
    boost::asio::ip::tcp::socket socket;  // now owned by the handler
    boost::beast::http::request<boost::beast::http::string_body> request;  // for async_accept
    boost::beast::flat_buffer buffer;  // bytes already read past the request, if any
    Request http;                      // the same request in the server's own form
    Caller caller;                     // apikey and JWT result
    const Services& services;
};

}  // namespace velmora::http
