/*
 * Sets up Beast's request parser and maps its results to refusals. The head is read under a size
 * limit with no body limit. check_head and declared_too_large then decide on the head alone,
 * body_limit applies the route's limit, and head_error and body_error sort failed reads into
 * silent closes and answers. A nullopt means carry on from the two head checks, but close without
 * an answer from the two error mappers.
 */
#include "http/request_framing.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>
#include <string_view>

#include "common/text.hpp"

namespace velmora::http::framing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// The peer went away, went quiet, or the server is stopping: nobody to answer.
bool connection_ended(const beast::error_code& ec) {
    // For these errors nobody is left to read an answer, so both error mappers return nullopt and
    // the connection closes silently.
    return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
           ec == beast::error::timeout || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
           ec == asio::error::broken_pipe || ec == asio::error::not_connected ||
           ec == asio::error::connection_aborted;
}

std::string too_large(std::size_t limit) {
    return "request body is larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

void configure(Parser& parser, std::size_t max_header_bytes) {
    // Beast takes a 32-bit header limit, so larger settings are clamped to its maximum rather than
    // wrapped.
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    // The body limit depends on the route: set once the head is known.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

std::optional<Refusal> head_error(const beast::error_code& ec) {
    if (!ec || connection_ended(ec)) return std::nullopt;
    if (ec == bhttp::error::header_limit) return Refusal{431, "request header fields too large"};
    if (ec == bhttp::error::bad_transfer_encoding)
        return Refusal{400, "unsupported transfer coding"};
    if (ec == bhttp::error::bad_content_length)
        return Refusal{400, "invalid or conflicting Content-Length"};
    return Refusal{400, "malformed HTTP request"};
}

std::optional<Refusal> check_head(const Parser& parser) {
    const Head& head = parser.get();
    std::string coding;
    int fields = 0;
    // Every Transfer-Encoding field is counted and the last value kept, so two fields are refused
    // even when both say chunked.
    for (const auto& f : head) {
        if (f.name() != bhttp::field::transfer_encoding) continue;
        ++fields;
        coding.assign(f.value().data(), f.value().size());
    }
    if (fields == 0) return std::nullopt;
    // Only exactly `chunked`, in one field, is read as a body; anything else would leave
    // the body's bytes to be read as the next request (request smuggling).
    if (fields != 1 || !text::iequals(text::trim(coding), "chunked") || !parser.chunked())
        return Refusal{400, "unsupported transfer coding"};
    if (head.version() < 11)
        return Refusal{400, "Transfer-Encoding is not allowed in an HTTP/1.0 request"};
    if (head.count(bhttp::field::content_length) > 0)
        return Refusal{400, "Transfer-Encoding and Content-Length together"};
    return std::nullopt;
}

std::optional<Refusal> declared_too_large(const Parser& parser, std::size_t limit) {
    const auto length = parser.content_length();
    // A chunked body has no declared length and passes here; its size is caught by the body limit
    // while it is read.
    if (parser.get().has_content_length() && length && *length > limit)
        return Refusal{413, too_large(limit)};
    return std::nullopt;
}

void body_limit(Parser& parser, std::size_t limit) {
    parser.body_limit(limit);
}

std::optional<Refusal> body_error(const beast::error_code& ec, std::size_t limit) {
    if (!ec || connection_ended(ec)) return std::nullopt;
    if (ec == bhttp::error::body_limit) return Refusal{413, too_large(limit)};
    // Any other error in Beast's HTTP category, such as an overflowing chunk size, is taken as a
    // malformed body; bad_chunk only serves to name that category.
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category())
        return Refusal{400, ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension
                                ? "malformed chunked body"
                                : "malformed request body"};
    return std::nullopt;  // anything else is a failure of the connection itself
}

}  // namespace velmora::http::framing
