#pragma once
// Errors of the account endpoints in the shape the client library reads: `code` (honoured with
// the API-version header) and `error_code` (without it), `msg`/`message` for people. The HTTP
// status follows from the code, so a handler only names what went wrong.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "http/message.hpp"

namespace velmora::auth {

int status_for(std::string_view code);

http::Response error_response(std::string_view code, std::string_view message,
                              const nlohmann::json& extra = nlohmann::json::object());
http::Response error_response(const Error& error);
http::Response json_response(int status, const nlohmann::json& body);

// Errors as values for code paths that return Result<T>.
inline Error api_error(std::string code, std::string message) {
    return Error::protocol(std::move(code), std::move(message));
}

// The request body as a JSON object; an empty body reads as {}. Error "validation_failed".
Result<nlohmann::json> parse_body(const http::Request& request);

// A string field, or "" when absent or null; error when present with another type.
Result<std::string> string_field(const nlohmann::json& body, std::string_view name);

}  // namespace velmora::auth
