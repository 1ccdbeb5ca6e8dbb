/*
 * invoke finds the function, then checks the method, sign-in, content type and JSON body, in that
 * order. It runs the function's entry with a FunctionContext over the SqlRunner, maps error
 * results through from_error and turns exceptions into a 500. FunctionContext sends as_caller
 * statements with the caller's identity and as_service statements with the service identity,
 * logging each reason at debug level.
 */
#include "functions/registry.hpp"

#include <spdlog/spdlog.h>

#include "common/json_input.hpp"
#include "db/availability.hpp"
#include "db/error_class.hpp"

namespace velmora::functions {
namespace {

Reply message(int status, std::string text) {
    return Reply{status, {{"message", std::move(text)}}};
}

// Database errors a function did not handle itself. Texts raised for users (P0001,
// friendly 42501) go through; an outage is 503 (the module adds Retry-After); anything else
// is logged and answered generically.
Reply from_error(const Error& e) {
    // Caller errors with a 4xx or 5xx status pass through unchanged; one with any other status
    // falls to the database classification.
    if (e.kind == ErrorKind::caller && e.status >= 400 && e.status < 600)
        return message(e.status, e.message);
    switch (db::classify(e)) {
        case db::ErrorClass::unavailable:
            spdlog::warn("function: the database is not reachable: {} ({})", e.message, e.code);
            return message(503, std::string(db::kUnavailableMessage));
        case db::ErrorClass::raised:
            return message(400, e.message);
        case db::ErrorClass::session_ended:
            return message(401, e.message);
        case db::ErrorClass::insufficient_privilege:
            return message(403,
                           e.message.empty() ? "You don’t have permission to do that." : e.message);
        case db::ErrorClass::unique_violation:
            return message(409, "That already exists.");
        // Unclassified errors are logged with their code, and the client sees only a generic text.
        default:
            spdlog::error("function failed: {} {}", e.code, e.message);
            return message(500, "Something went wrong. Please try again.");
    }
}

// Only the media type before ';' is compared, and case matters. "application/json; charset=utf-8"
// passes, and so does a missing header, which comes in empty.
bool is_json(std::string_view content_type) {
    auto semi = content_type.find(';');
    auto base = content_type.substr(0, semi);
    return base == "application/json" || base.empty();
}

}  // namespace

Error user_error(int status, std::string text) {
    return Error::caller(status, std::move(text));
}

Result<std::optional<std::string>> FunctionContext::as_caller(const std::string& sql,
                                                              const db::Params& params) {
    return sql_(caller_.identity, sql, params);
}

Result<std::optional<std::string>> FunctionContext::as_service(std::string_view why,
                                                               const std::string& sql,
                                                               const db::Params& params) {
    spdlog::debug("function uses the service role: {}", why);
    return sql_(db::Identity::service(), sql, params);
}

const FunctionDef* Registry::find(std::string_view name) const {
    auto it = defs_.find(name);
    return it == defs_.end() ? nullptr : &it->second;
}

Reply invoke(const Registry& registry, const Invocation& call, const SqlRunner& sql) {
    const FunctionDef* def = registry.find(call.name);
    // The name is checked before the method, so GET on an unknown name answers 404, not 405.
    if (!def) return message(404, "Function not found: " + call.name);
    if (call.method != "POST") return message(405, "Functions are called with POST");
    // Sign-in is checked before the body is read, so a signed-out caller gets 401 even for a
    // malformed body.
    if (def->requires_jwt && !call.signed_in) return message(401, "Please sign in to do that.");

    // An empty body becomes {}, so every function receives an object.
    nlohmann::json body = nlohmann::json::object();
    if (!call.body.empty()) {
        if (!is_json(call.content_type)) return message(415, "The request body must be JSON");
        // Nesting deeper than kBodyDepth gets its own message, apart from invalid JSON.
        auto parsed = json_input::parse(call.body, json_input::kBodyDepth);
        if (!parsed)
            return message(400, json_input::too_deep(parsed.error())
                                    ? "The request body is nested too deeply"
                                    : "The request body is not valid JSON");
        body = std::move(*parsed);
    }
    FunctionContext ctx(call.caller, sql);
    // Anything a function throws, such as a JSON access on the wrong type, is logged with the
    // function's name and answered with a generic 500.
    try {
        auto r = def->entry(body, ctx);
        if (!r) return from_error(r.error());
        return std::move(r.value());
    } catch (const std::exception& e) {
        spdlog::error("function {} threw: {}", call.name, e.what());
        return message(500, "Something went wrong. Please try again.");
    }
}

}  // namespace velmora::functions
