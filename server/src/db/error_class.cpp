/*
 * Maps an SQLSTATE to an ErrorClass in two steps: first an exact match against a table of codes,
 * then the two-character class of any other five-character code. The table goes first because some
 * entries, such as 57P01 within class 57 or 54001 within class 54, must win over their family's
 * reading. A code of any other length that is not in the table reads as other.
 */
#include "db/error_class.hpp"

#include <array>
#include <utility>

namespace velmora::db {

ErrorClass classify(std::string_view code) {
    using enum ErrorClass;
    // Exact codes first: several refine a class that means something else as a whole.
    static constexpr std::array<std::pair<std::string_view, ErrorClass>, 19> kExact{{
        {"23505", unique_violation},
        {"23503", foreign_key_violation},
        {"23514", check_violation},
        {"23502", check_violation},
        {"42501", insufficient_privilege},
        {"22P02", invalid_text},
        {"42P01", undefined_object},
        {"42883", undefined_object},
        {"42710", duplicate_object},
        {"P0002", no_data},
        {"54001", too_complex},
        {"P0001", raised},
        {"25006", read_only},
        {"53400", limit_exceeded},
        {"57P01", unavailable},  // admin shutdown
        {"57P02", unavailable},  // crash shutdown
        {"57P03", unavailable},  // cannot connect now (starting up)
        {"PGRST003", unavailable},
        {"PT401", session_ended},
    }};
    for (auto [c, cls] : kExact)
        if (c == code) return cls;
    // PGRST003, eight characters long, was matched above; any other code that is not five
    // characters stops here.
    if (code.size() != 5) return other;
    const std::string_view family = code.substr(0, 2);
    if (family == "08") return unavailable;
    if (family == "02") return no_data;
    if (family == "53") return out_of_resources;
    if (family == "0L" || family == "0P" || family == "28") return invalid_authorization;
    for (std::string_view f :
         {"09", "25", "2D", "38", "39", "3B", "40", "54", "55", "57", "58", "F0", "HV", "XX"})
        if (family == f) return server_side;
    return other;
}

}  // namespace velmora::db
