#pragma once
// What a database error means, whichever service meets it. Each service turns a class into its
// own wire body (REST, storage, functions and auth answer in different shapes); only this file
// reads an SQLSTATE for its meaning.
#include <string_view>

#include "common/result.hpp"

namespace velmora::db {

enum class ErrorClass {
    unavailable,             // the database cannot be reached right now (class 08, 57P01-03)
    unique_violation,        // 23505
    foreign_key_violation,   // 23503
    check_violation,         // 23514, and 23502 (a NOT NULL column left empty)
    insufficient_privilege,  // 42501, row rules included
    invalid_authorization,   // classes 0L, 0P, 28: grantor, role or authorization refused
    session_ended,           // PT401: the token's sign-in session no longer exists
    invalid_text,            // 22P02: a value that does not parse as its type
    undefined_object,        // 42P01 no such table, 42883 no such function
    duplicate_object,        // 42710: CREATE of something that exists (a role, say)
    no_data,                 // P0002 and class 02: a statement that needed a row found none
    too_complex,             // 54001: nested too deeply for PostgreSQL
    raised,                  // P0001: RAISE EXCEPTION with a text meant for the user
    read_only,               // 25006: a write in a read-only transaction
    limit_exceeded,          // 53400: a limit in the server's configuration
    out_of_resources,        // the rest of class 53 (disk, memory, connections)
    server_side,             // a failure on the database's side (transaction state, internal)
    other,                   // anything else: most likely a request PostgreSQL found wrong
};

// Also takes the pool's "timed out waiting for a connection" (PGRST003) as unavailable.
ErrorClass classify(std::string_view sqlstate);

// A protocol or caller error carries no SQLSTATE: other. Any other error is read by its code,
// so that one made outside db/ with an SQLSTATE (a stand-in, a test) reads as the database's.
inline ErrorClass classify(const Error& e) {
    if (e.kind == ErrorKind::protocol || e.kind == ErrorKind::caller) return ErrorClass::other;
    return classify(e.code);
}

}  // namespace velmora::db
