#pragma once
// Small helpers for writing SQL text: quoting and the parameter list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::rest {

// "name" with embedded double quotes doubled, always quoted so that case and
// reserved words survive.
std::string quote_ident(std::string_view name);
// 'text' with single quotes doubled (standard_conforming_strings is on since 9.1);
// used only for names that came from the catalog.
std::string quote_literal(std::string_view text);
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
