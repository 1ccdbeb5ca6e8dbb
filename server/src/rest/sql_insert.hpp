#pragma once
// INSERT statements: rows from the JSON body (one parameter), optionally an upsert.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/schema_cache.hpp"
#include "rest/sql_text.hpp"

namespace velmora::rest {

struct InsertRows {
    const Table* table = nullptr;
    std::string target;                // "schema"."table"
    std::vector<std::string> columns;  // checked against the table; not empty
    std::string rows_json;             // a JSON array of objects
    bool missing_default = false;      // a key absent from a row takes the column's default
    struct OnConflict {
        std::vector<std::string> columns;  // checked against the table; not empty
        bool ignore = false;               // DO NOTHING rather than DO UPDATE
    };
    std::optional<OnConflict> on_conflict;
};

std::string insert_sql(const InsertRows& rows, Params& params);
// One row of defaults: the body was a single object without keys.
std::string insert_defaults_sql(std::string_view target);

}  // namespace velmora::rest
