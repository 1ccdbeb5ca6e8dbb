#pragma once
// Whether a failure means "the database cannot be reached right now": every service answers
// such a failure with 503, a Retry-After header and the fixed text below, and writes libpq's
// own text (which names the socket path of the data directory) to the server log only.
//
// Codes seen for it: SQLSTATE class 08 (db::Connection reports a failed connect as "08001"
// and a lost one as "08006"), 57P01-57P03 (the server is shutting down, crashed or is still
// starting) and "PGRST003" (db::Pool waited too long for a connection).
#include <string_view>

#include "common/result.hpp"
#include "db/error_class.hpp"

namespace velmora::db {

inline bool is_unavailable(const Error& e) {
    return classify(e) == ErrorClass::unavailable;
}

inline constexpr std::string_view kUnavailableMessage =
    "The database is not reachable right now. Try again shortly.";
// Seconds a client should wait before trying again (the Retry-After header).
inline constexpr std::string_view kRetryAfterSeconds = "5";

}  // namespace velmora::db
