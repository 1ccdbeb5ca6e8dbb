#pragma once
// Small helpers for writing SQL text: array literals and the parameter list (quoting is
// common/sql_quote.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql_quote.hpp"

namespace velmora::rest {

using sql::quote_ident;
using sql::quote_literal;

// "schema"."name"
std::string qualified_name(std::string_view schema, std::string_view name);
// {"a","b"}: a PostgreSQL array literal of text items.
std::string array_literal(const std::vector<std::string>& items);

class Params {
  public:
    // Adds a value and returns its placeholder cast to `type`: $3::text::integer.
    std::string add(std::optional<std::string> value, std::string_view type = "text");
    std::vector<std::optional<std::string>>& values() { return values_; }

  private:
    std::vector<std::optional<std::string>> values_;
};

}  // namespace velmora::rest
