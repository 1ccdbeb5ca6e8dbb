// respond() and error_response(): the HTTP side of a planned statement.
#include <charconv>
#include <nlohmann/json.hpp>

#include "db/availability.hpp"
#include "db/error_class.hpp"
#include "rest/rest.hpp"

namespace velmora::rest {
namespace {

// Reads column i of the result row as an int64. A missing column, an SQL NULL or non-numeric text
// gives nullopt.
std::optional<std::int64_t> number(const std::vector<std::optional<std::string>>& row,
                                   std::size_t i) {
    if (i >= row.size() || !row[i]) return std::nullopt;
    std::int64_t v = 0;
    const std::string& s = *row[i];
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Unlisted codes fall back by prefix: PGRST0xx gives 503, PGRST3xx gives 401, and anything else
// gives 400. PGRST201 and PGRST203, the ambiguity errors, get 300.
int status_for_pgrst(std::string_view code) {
    static const std::pair<std::string_view, int> kStatus[] = {
        {"PGRST100", 400}, {"PGRST101", 405}, {"PGRST102", 400}, {"PGRST103", 416},
        {"PGRST105", 405}, {"PGRST106", 406}, {"PGRST107", 406}, {"PGRST108", 400},
        {"PGRST116", 406}, {"PGRST117", 405}, {"PGRST118", 400}, {"PGRST119", 400},
        {"PGRST123", 400}, {"PGRST124", 400}, {"PGRST200", 400}, {"PGRST201", 300},
        {"PGRST202", 404}, {"PGRST203", 300}, {"PGRST204", 400}, {"PGRST205", 404}};
    for (auto [c, s] : kStatus)
        if (c == code) return s;
    if (code.starts_with("PGRST0")) return 503;
    if (code.starts_with("PGRST3")) return 401;
    return 400;
}

// The status the client library expects for each class of database error.
int status_for(db::ErrorClass cls, bool anonymous) {
    using enum db::ErrorClass;
    switch (cls) {
        case unique_violation:
        case foreign_key_violation:
            return 409;
        case too_complex:  // a value nested too deeply for PostgreSQL: the request's fault
        case raised:
            return 400;
        case read_only:
            return 405;
        case insufficient_privilege:
            // A denied anonymous caller gets 401 so it can authenticate. A denied authenticated
            // caller gets 403.
            return anonymous ? 401 : 403;
        case invalid_authorization:
            return 403;
        case session_ended:
            return 401;
        case undefined_object:
            return 404;
        case unavailable:
        case out_of_resources:
            return 503;
        case limit_exceeded:
        case server_side:
            return 500;
        default:  // constraint checks, values that do not parse, anything else the input caused
            return 400;
    }
}

// Empty details or hint are sent as JSON null rather than "".
nlohmann::json text_or_null(const std::string& s) {
    return s.empty() ? nlohmann::json() : nlohmann::json(s);
}

Response json_error(int status, const Error& e) {
    nlohmann::json body = {{"code", e.code},
                           {"message", e.message},
                           {"details", text_or_null(e.details)},
                           {"hint", text_or_null(e.hint)}};
    // Messages may quote request text that is not valid UTF-8; replace such bytes
    // rather than fail to answer.
    return Response{status,
                    {{"Content-Type", "application/json; charset=utf-8"}},
                    body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

Response error_response(const Error& error, bool anonymous) {
    // Checked before classification, so an unavailable database always gets 503 and Retry-After
    // whatever its code.
    if (db::is_unavailable(error)) {
        // libpq's text names the data directory's socket: the caller gets a fixed text (the
        // host logs the original).
        auto r = json_error(503, Error{error.code, std::string(db::kUnavailableMessage)});
        r.headers.emplace_back("Retry-After", std::string(db::kRetryAfterSeconds));
        return r;
    }
    const auto cls = db::classify(error);
    // Errors raised by this server carry PGRST codes and use the table. Database errors go by
    // their class.
    int status =
        error.code.starts_with("PGRST") ? status_for_pgrst(error.code) : status_for(cls, anonymous);
    if (cls == db::ErrorClass::session_ended) {
        auto r = json_error(status, error);
        r.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        return r;
    }
    if (cls == db::ErrorClass::too_complex && !error.hint.empty()) {
        // PostgreSQL's hint names a server setting (max_stack_depth): not for callers.
        Error without_hint = error;
        without_hint.hint.clear();
        return json_error(status, without_hint);
    }
    return json_error(status, error);
}

// Expects column 0 to hold the rendered body, column 1 the number of rows in this page and column
// 2 the total, when counted.
Response respond(const Plan& plan, std::vector<std::optional<std::string>> row) {
    const auto page = number(row, 1);
    const auto total = number(row, 2);
    // A missing or NULL page count is treated as zero rows.
    const std::int64_t rows = page.value_or(0);

    // Checked before the shape check, so a write over the limit reports PGRST124 even when an
    // object was requested.
    if (plan.max_affected && rows > *plan.max_affected)
        return error_response(
            Error{"PGRST124", "Query result exceeds max-affected preference constraint",
                  "The query affects " + std::to_string(rows) + " rows", ""},
            false);
    // The object shape requires exactly one row. Zero or several rows give PGRST116, which maps to
    // 406.
    if (plan.shape == BodyShape::object && rows != 1)
        return error_response(Error{"PGRST116", "Cannot coerce the result to a single JSON object",
                                    "The result contains " + std::to_string(rows) + " rows", ""},
                              false);

    Response r;
    r.status = plan.success_status;
    // Without a requested and returned count, the total is "*".
    const std::string total_text = plan.count_requested && total ? std::to_string(*total) : "*";
    if (plan.is_write) {
        r.headers.emplace_back("Content-Range", "*/" + total_text);
    } else if (plan.shape != BodyShape::scalar && plan.success_status != 204) {
        // Offset 10 with 5 rows gives "10-14". An empty page gives "*".
        std::string range =
            rows > 0 ? std::to_string(plan.offset) + "-" + std::to_string(plan.offset + rows - 1)
                     : "*";
        r.headers.emplace_back("Content-Range", range + "/" + total_text);
        if (plan.count_requested && total) {
            // An offset past the known total is refused with 416. An offset equal to the total
            // still gives an empty 2xx page.
            if (plan.offset > 0 && plan.offset > *total)
                return error_response(Error{"PGRST103", "Requested range not satisfiable",
                                            "An offset of " + std::to_string(plan.offset) +
                                                " was requested, but there are only " +
                                                std::to_string(*total) + " rows.",
                                            ""},
                                      false);
            // Marked partial only when a total is known. For example, offset 0 with 10 rows of 25
            // gives 206, while 25 of 25 keeps the success status.
            if (plan.offset > 0 || plan.offset + rows < *total) r.status = 206;
        }
    }
    if (!plan.preference_applied.empty()) {
        std::string applied;
        for (const auto& p : plan.preference_applied) applied += (applied.empty() ? "" : ", ") + p;
        r.headers.emplace_back("Preference-Applied", applied);
    }
    switch (plan.shape) {
        case BodyShape::none:
            break;
        case BodyShape::object:
            r.headers.emplace_back("Content-Type",
                                   "application/vnd.pgrst.object+json; charset=utf-8");
            // The shape check above guarantees one row, so a missing body here means the row's
            // value was NULL.
            r.body = row.empty() || !row[0] ? "null" : std::move(*row[0]);
            break;
        case BodyShape::csv:
            r.headers.emplace_back("Content-Type", "text/csv; charset=utf-8");
            r.body = row.empty() || !row[0] ? "" : std::move(*row[0]);
            break;
        // Covers array, scalar and any other shape. Only an array with no body becomes "[]"; the
        // others become "null".
        default:
            r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
            // The body can be megabytes: moved, not copied.
            if (row.empty() || !row[0])
                r.body = plan.shape == BodyShape::array ? "[]" : "null";
            else
                r.body = std::move(*row[0]);
            break;
    }
    return r;
}

}  // namespace velmora::rest
