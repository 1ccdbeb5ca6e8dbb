/*
 * Wraps text in a quote character and doubles that character wherever it occurs inside, giving SQL
 * identifiers and string literals.
 */
#include "common/sql_quote.hpp"

namespace velmora::sql {
namespace {

std::string quoted(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (char c : text) {
        // Doubling: a"b becomes "a""b".
        if (c == quote) out += quote;
        out += c;
    }
    out += quote;
    return out;
}

}  // namespace

std::string quote_ident(std::string_view name) {
    return quoted(name, '"');
}

std::string quote_literal(std::string_view text) {
    return quoted(text, '\'');
}

}  // namespace velmora::sql
