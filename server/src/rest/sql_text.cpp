/*
 * Text helpers for SQL: qualified names, text array literals and the ordered parameter list.
 */
#include "rest/sql_text.hpp"

namespace velmora::rest {

std::string qualified_name(std::string_view schema, std::string_view name) {
    return quote_ident(schema) + "." + quote_ident(name);
}

std::string array_literal(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : items[i]) {
            // Backslash-escapes quotes and backslashes, so a"b becomes {"a\"b"}.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

std::string Params::add(std::optional<std::string> value, std::string_view type) {
    values_.push_back(std::move(value));
    // Numbered after the push, so placeholders are 1-based in call order; the text type skips the
    // second cast.
    std::string out = "$" + std::to_string(values_.size()) + "::text";
    if (type != "text") out += "::" + std::string(type);
    return out;
}

}  // namespace velmora::rest
