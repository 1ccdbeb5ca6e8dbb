#pragma once
// Names and catalogue text in SQL written by the server. Request values never go through here:
// they travel as parameters.
#include <string>
#include <string_view>

namespace velmora::sql {

// "name" with embedded double quotes doubled, always quoted so that case and reserved words
// survive. Only for names checked against the catalogue: quoting makes a name safe to write,
// not right to use.
std::string quote_ident(std::string_view name);

// 'text' with single quotes doubled (standard_conforming_strings is on since 9.1, so a
// backslash is an ordinary character). Only for text that came from the catalogue.
std::string quote_literal(std::string_view text);

}  // namespace velmora::sql
