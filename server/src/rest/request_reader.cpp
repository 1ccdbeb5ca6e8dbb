/*
 * Turns raw request text into plain values before the schema is consulted. read_query sorts the
 * query string into select, column lists and addressed items, with top-level keys also kept as
 * function-argument candidates. parse_prefer, read_accept and read_range decode the headers, and
 * read_body parses JSON under a depth limit. Failures become Errors with PGRST codes that
 * error_response maps to HTTP statuses. The helpers return string_views into their input, so those
 * views live only as long as the caller's text.
 */
#include "rest/request_reader.hpp"

#include <charconv>

#include "common/json_input.hpp"
#include "rest/parser.hpp"

namespace velmora::rest {
namespace {

// Strips only spaces and tabs. Newlines and other whitespace are left in place.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Keeps empty pieces: "a,,b" gives three pieces, and "" gives one empty piece. Because of this the
// result is never empty, and callers index [0] and back() without checking.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto end = s.find(sep, start);
        out.push_back(
            s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Succeeds only when the whole view is a non-negative decimal. An empty string, trailing
// characters, a sign from_chars refuses and values beyond int64 all give nullopt.
std::optional<std::int64_t> to_int(std::string_view s) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || v < 0) return std::nullopt;
    return v;
}

// The client strips whitespace itself; do the same for hand-written URLs.
std::string compact_select(std::string_view value) {
    std::string compact;
    bool quoted = false;
    for (char c : value) {
        // Quote characters are kept. Whitespace between quotes survives, so `a, "b c"` becomes
        // `a,"b c"`. An unbalanced quote leaves the rest of the value as it is.
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\n' || c == '\t')) continue;
        compact += c;
    }
    return compact;
}

}  // namespace

Result<QueryParts> read_query(std::string_view query) {
    auto pairs = parse_query_string(query);
    if (!pairs) return pairs.error();
    QueryParts parts;
    for (auto& [key, value] : *pairs) {
        if (key == "select") {
            parts.select = compact_select(value);
            parts.has_select = true;
            continue;
        }
        // A malformed list fails the whole request rather than being ignored.
        if (key == "columns" || key == "on_conflict") {
            auto list = parse_columns(value);
            if (!list) return list.error();
            (key == "columns" ? parts.columns : parts.on_conflict) = std::move(*list);
            continue;
        }
        // Only the part before the first "->" is split on dots, so a JSON path keeps its own dots.
        // For example, "items.data->a.b" gives path ["items"] and key "data->a.b".
        auto arrow = key.find("->");
        std::string_view head = std::string_view(key).substr(0, arrow);
        std::string tail = arrow == std::string::npos ? "" : key.substr(arrow);
        auto segments = split(head, '.');
        QueryParts::Addressed item;
        item.value = value;
        // Always valid, because split returns at least one piece. For example, "tags.name" gives
        // path ["tags"] and key "name".
        std::string last(segments.back());
        segments.pop_back();
        // "tags.not.or" gives path ["tags"], key "or" and negate. `not` before other keys stays
        // part of the path.
        if (tail.empty() && (last == "or" || last == "and") && !segments.empty() &&
            segments.back() == "not") {
            item.negate = true;
            segments.pop_back();
        }
        for (auto s : segments) item.path.emplace_back(s);
        item.key = last + tail;
        // A top-level plain key is recorded under its full text as a possible function argument
        // and also stays in items.
        if (item.path.empty() && tail.empty()) parts.rpc_args.emplace_back(key, value);
        parts.items.push_back(std::move(item));
    }
    return parts;
}

Result<std::int64_t> read_count(std::string_view what, std::string_view value) {
    if (auto v = to_int(value)) return *v;
    return Error{"PGRST100",
                 "failed to parse " + std::string(what) + " parameter (" + std::string(value) + ")",
                 "expecting a non-negative integer", ""};
}

// Tokens without '=' are ignored, and a repeated key overrides the earlier one. The boolean
// preferences become true only for their one exact value, and an unparsable max-affected gives
// nullopt.
Preferences parse_prefer(std::string_view header) {
    Preferences p;
    for (auto token : split(header, ',')) {
        token = trim(token);
        auto eq = token.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = trim(token.substr(0, eq));
        auto value = trim(token.substr(eq + 1));
        if (key == "return")
            p.return_ = value;
        else if (key == "count")
            p.count = value;
        else if (key == "resolution")
            p.resolution = value;
        else if (key == "missing")
            p.missing_default = value == "default";
        else if (key == "tx")
            p.rollback = value == "rollback";
        else if (key == "handling")
            p.strict = value == "strict";
        else if (key == "max-affected")
            p.max_affected = to_int(value);
    }
    // Any other count value reads as if no count was asked for.
    if (p.count != "exact" && p.count != "planned" && p.count != "estimated") p.count.clear();
    return p;
}

// A blank header means the default array shape. Listed types are tried in header order and the
// first supported one wins. q-values are not considered, and csv ignores `nulls=stripped`.
Result<AcceptChoice> read_accept(std::string_view header) {
    if (trim(header).empty()) return AcceptChoice{};
    for (auto part : split(header, ',')) {
        auto params = split(part, ';');
        auto type = trim(params[0]);
        bool stripped = false;
        for (std::size_t i = 1; i < params.size(); ++i)
            if (trim(params[i]) == "nulls=stripped") stripped = true;
        if (type == "application/json" || type == "*/*" || type == "application/*" ||
            type == "application/vnd.pgrst.array+json" || type == "application/vnd.pgrst.array")
            return AcceptChoice{BodyShape::array, stripped};
        if (type == "application/vnd.pgrst.object+json" || type == "application/vnd.pgrst.object")
            return AcceptChoice{BodyShape::object, stripped};
        if (type == "text/csv") return AcceptChoice{BodyShape::csv, false};
    }
    // The message quotes the whole header.
    return Error{"PGRST107", "None of these media types are available: " + std::string(header), "",
                 ""};
}

Result<std::optional<RowRange>> read_range(std::string_view header) {
    header = trim(header);
    if (header.empty()) return std::optional<RowRange>{};
    // The "items=" prefix is optional. "3-7" is read the same as "items=3-7".
    if (header.starts_with("items=")) header.remove_prefix(6);
    auto dash = header.find('-');
    auto first = to_int(header.substr(0, dash));
    // A missing dash or an unreadable first number gives PGRST103, which error_response maps to
    // 416.
    if (dash == std::string_view::npos || !first)
        return Error{"PGRST103", "Requested range not satisfiable", "", ""};
    auto rest = header.substr(dash + 1);
    // "items=5-" skips five rows and leaves the count open.
    if (rest.empty()) return std::optional{RowRange{*first, std::nullopt}};
    auto last = to_int(rest);
    if (!last || *last < *first)
        return Error{"PGRST103", "Requested range not satisfiable", "", ""};
    // Inclusive bounds: "items=0-9" gives first 0 and count 10. "items=4-4" gives one row.
    return std::optional{RowRange{*first, *last - *first + 1}};
}

Error invalid_body(std::string details) {
    return Error{"PGRST102", "Empty or invalid json", std::move(details), ""};
}

// Through the one entry point for outside JSON: a body nested deeper than
// json_input::kBodyDepth is refused before any value is built.
Result<nlohmann::json> read_body(std::string_view text) {
    auto parsed = json_input::parse(text, json_input::kBodyDepth);
    if (parsed) return std::move(*parsed);
    if (json_input::too_deep(parsed.error()))
        return invalid_body("the request body is nested too deeply (more than " +
                            std::to_string(json_input::kBodyDepth) + " levels)");
    return invalid_body("the request body is not valid JSON");
}

Result<nlohmann::json> read_arguments_body(std::string_view text) {
    // Only spaces and tabs count as blank here. A body of "\n" still goes to the JSON parser.
    if (trim(text).empty()) return nlohmann::json::object();
    return read_body(text);
}

}  // namespace velmora::rest
