#pragma once
// Percent-encoding and -decoding of URL parts, once for the whole server. Query strings read '+'
// as a space; paths and object names keep it.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::percent {

enum class Plus { literal, space };

// Every byte outside the unreserved characters (letters, digits, - . _ ~) as %XX: the text is
// then one query value or path segment, whatever it holds.
std::string encode(std::string_view text);

// A '%' not followed by two hexadecimal digits is an error: for text whose meaning must not
// depend on a guess (query grammar, object names).
Result<std::string> decode(std::string_view text, Plus plus = Plus::literal);

// A '%' not followed by two hexadecimal digits is kept as written: for routing, where any
// request line must still reach a handler that can answer it.
std::string decode_lenient(std::string_view text, Plus plus = Plus::literal);

}  // namespace velmora::percent
