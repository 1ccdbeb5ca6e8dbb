#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::desktop {

// The first `max_code_points` code points of UTF-8 text; a multi-byte sequence is never cut.
// Bytes that are not valid UTF-8 count as one code point each, so the result is never longer
// than the input and never ends inside a sequence that was valid.
std::string truncate_code_points(std::string_view utf8, std::size_t max_code_points);

}  // namespace velmora::desktop
