/*
 * Implements the request and response types free of the transport: lookup on the raw query string,
 * header setting and lookup on a response that ignore case, and builders for JSON, text and error
 * answers.
 */
#include "http/message.hpp"

#include "common/percent.hpp"
#include "common/text.hpp"

namespace velmora::http {
std::optional<std::string> Request::query_param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        // Pairs are split on a raw '&' before decoding, so an encoded %26 stays inside its value;
        // a pair with no '=' matches with an empty value, e.g. "?debug" gives debug = "".
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        auto eq = pair.find('=');
        auto key = percent::decode_lenient(pair.substr(0, eq), percent::Plus::space);
        if (key == name)
            return eq == std::string_view::npos
                       ? std::string()
                       : percent::decode_lenient(pair.substr(eq + 1), percent::Plus::space);
    }
    return std::nullopt;
}

void Response::set_header(std::string name, std::string value) {
    // Replaces the value of the first header of that name in any case and keeps its spelling:
    // setting "vary" over an existing "Vary" changes the value under the name "Vary".
    for (auto& [k, v] : headers)
        if (text::iequals(k, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

const std::string* Response::find_header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (text::iequals(k, name)) return &v;
    return nullptr;
}

Response Response::json(int status, std::string body) {
    Response r;
    r.status = status;
    // Appended directly because a fresh Response has no headers yet.
    r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    r.body = std::move(body);
    return r;
}

Response Response::text(int status, std::string body, std::string content_type) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}

Response Response::error(int status, std::string_view code, std::string_view message,
                         std::string_view details, std::string_view hint) {
    // Empty code, details or hint become JSON null while message is always a string, e.g.
    // error(404, "x", "gone") gives {"code":"x","details":null,"hint":null,"message":"gone"}.
    auto or_null = [](std::string_view s) {
        return s.empty() ? std::string("null") : text::json_quote(s);
    };
    return json(status, "{\"code\":" + or_null(code) + ",\"details\":" + or_null(details) +
                            ",\"hint\":" + or_null(hint) +
                            ",\"message\":" + text::json_quote(message) + "}");
}

}  // namespace velmora::http
