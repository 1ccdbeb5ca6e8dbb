#pragma once
// The `filter` of a postgres_changes subscription: one condition `column=op.value`
// (eq, neq, lt, lte, gt, gte, in, is), evaluated against the filter columns that the
// change notice carries, so non-matching subscribers cost no database work.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velmora::realtime {

// A filter column's value from a change notice, in the forms filters compare: worked out
// once per change, then matched against every subscriber's filter.
struct FilterValue {
    const nlohmann::json* json = nullptr;
    std::optional<std::string> text;  // as PostgreSQL would print it; none for NULL
    std::optional<double> number;

    static FilterValue of(const nlohmann::json& value);
};

struct RowFilter {
    enum class Op { eq, neq, lt, lte, gt, gte, in, is };
    std::string column;
    Op op = Op::eq;
    std::vector<std::string> values;  // one, or several for `in`; `is` takes null/true/false
    std::vector<std::optional<double>> numbers;  // each value as a number, when it is one

    // `value` is the column's value from the change notice (any JSON).
    bool matches(const nlohmann::json& value) const { return matches(FilterValue::of(value)); }
    bool matches(const FilterValue& value) const;
};

Result<RowFilter> parse_row_filter(std::string_view text);

}  // namespace velmora::realtime
