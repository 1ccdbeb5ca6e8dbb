#pragma once
// What a request says before the schema is consulted: its query string sorted by what each
// parameter addresses, the Prefer, Accept and Range headers, and the JSON body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "rest/rest.hpp"

namespace velmora::rest {

struct QueryParts {
    std::string select;  // whitespace outside double quotes removed
    bool has_select = false;
    std::optional<std::vector<std::string>> columns;
    std::optional<std::vector<std::string>> on_conflict;
    struct Addressed {
        std::vector<std::string> path;  // embed names from the root
        std::string key;                // order | limit | offset | or | and | a filter's field
        bool negate = false;            // not.or / not.and
        std::string value;
    };
    std::vector<Addressed> items;
    std::vector<std::pair<std::string, std::string>> rpc_args;  // GET rpc candidates
};
Result<QueryParts> read_query(std::string_view query);

// `limit=` and `offset=` values.
Result<std::int64_t> read_count(std::string_view what, std::string_view value);

struct Preferences {
    std::string return_;     // representation | minimal | headers-only | ""
    std::string count;       // exact | planned | estimated | "" (any other value is ignored)
    std::string resolution;  // merge-duplicates | ignore-duplicates | ""
    bool missing_default = false;
    bool rollback = false;
    std::optional<std::int64_t> max_affected;
    bool strict = false;
};
Preferences parse_prefer(std::string_view header);

struct AcceptChoice {
    BodyShape shape = BodyShape::array;
    bool strip_nulls = false;
};
Result<AcceptChoice> read_accept(std::string_view header);

// `Range: items=first-last` (or `first-`): rows to skip and, when bounded, how many to return.
struct RowRange {
    std::int64_t first = 0;
    std::optional<std::int64_t> count;
};
Result<std::optional<RowRange>> read_range(std::string_view header);

Error invalid_body(std::string details);
// The body of a write: JSON (the one place request bodies are parsed).
Result<nlohmann::json> read_body(std::string_view text);
// The body of a function call: an empty or blank one is a call without arguments.
Result<nlohmann::json> read_arguments_body(std::string_view text);

}  // namespace velmora::rest
