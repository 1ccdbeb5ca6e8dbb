/*
 * Cuts UTF-8 text after a number of code points, stepping over one lead byte and its continuation
 * bytes at a time.
 */
#include "lib/text.hpp"

namespace velmora::desktop {

std::string truncate_code_points(std::string_view utf8, std::size_t max_code_points) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < utf8.size() && count < max_code_points) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // The length comes from the lead byte: 110xxxxx means 2, 1110xxxx means 3 and 11110xxx
        // means 4. A stray continuation byte or any other byte counts alone.
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 1;
        // A sequence that runs past the end, or that has a non-continuation byte, counts as its
        // lead byte alone. Example: C3 A9 with a limit of 1 stays whole, while a lone C3 counts as
        // one code point.
        if (i + len > utf8.size()) len = 1;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) {
                len = 1;
                break;
            }
        }
        i += len;
        ++count;
    }
    return std::string(utf8.substr(0, i));
}

}  // namespace velmora::desktop
