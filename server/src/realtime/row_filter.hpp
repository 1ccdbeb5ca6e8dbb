#pragma once
// The `filter` of a postgres_changes subscription: one condition `column=op.value`
// (eq, neq, lt, lte, gt, gte, in, is), evaluated against the filter columns that the
// change notice carries, so non-matching subscribers cost no database work.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velmora::realtime {

struct RowFilter {
    enum class Op { eq, neq, lt, lte, gt, gte, in, is };
    std::string column;
    Op op = Op::eq;
    std::vector<std::string> values;  // one, or several for `in`; `is` takes null/true/false

    // `value` is the column's value from the change notice (any JSON).
    bool matches(const nlohmann::json& value) const;
};

Result<RowFilter> parse_row_filter(std::string_view text);

}  // namespace velmora::realtime
