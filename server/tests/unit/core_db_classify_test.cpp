// db::classify: what each database error means, the one table every service answers from.
#include <gtest/gtest.h>

#include "db/availability.hpp"
#include "db/error_class.hpp"

namespace velmora::db {
namespace {

// The table covers one or more codes per class. Codes outside the table, an empty string and the
// four-character "2350" all fall to other. PGRST-prefixed codes are read too: PGRST003 is an
// outage, while PGRST100 is other.
TEST(DbClassify, SqlStatesByMeaning) {
    using enum ErrorClass;
    const struct {
        const char* sqlstate;
        ErrorClass cls;
    } cases[] = {
        {"23505", unique_violation},
        {"23503", foreign_key_violation},
        {"23514", check_violation},
        {"23502", check_violation},
        {"23P01", other},  // exclusion: no class of its own
        {"42501", insufficient_privilege},
        {"28000", invalid_authorization},
        {"0LP01", invalid_authorization},
        {"0P000", invalid_authorization},
        {"22P02", invalid_text},
        {"22003", other},
        {"42P01", undefined_object},
        {"42883", undefined_object},
        {"42710", duplicate_object},
        {"P0002", no_data},
        {"02000", no_data},
        {"54001", too_complex},
        {"54000", server_side},
        {"P0001", raised},
        {"25006", read_only},
        {"25P02", server_side},
        {"40001", server_side},
        {"XX000", server_side},
        {"53400", limit_exceeded},
        {"53300", out_of_resources},
        {"53100", out_of_resources},
        {"08001", unavailable},
        {"08006", unavailable},
        {"57P01", unavailable},
        {"57P02", unavailable},
        {"57P03", unavailable},
        {"57014", server_side},  // a cancelled statement is not an outage
        {"PGRST003", unavailable},
        {"PGRST100", other},
        {"42703", other},
        {"", other},
        {"2350", other},
    };
    // Here classify takes the bare SQLSTATE string; each failure prints its code.
    for (const auto& c : cases) EXPECT_EQ(classify(c.sqlstate), c.cls) << c.sqlstate;
}

// The Error overloads look at where the error came from, not only at its code. Errors from the
// database, or built directly from a code, are classified. Protocol and caller errors are other,
// even when their code looks like an SQLSTATE.
TEST(DbClassify, OnlyCodesThatCanBeSqlStatesAreRead) {
    EXPECT_EQ(classify(Error::database("23505", "duplicate key")), ErrorClass::unique_violation);
    EXPECT_EQ(classify(Error{"08006", "lost"}), ErrorClass::unavailable)
        << "a stand-in made with an SQLSTATE reads as the database's";
    EXPECT_EQ(classify(Error::protocol("08006", "an auth code that looks like one")),
              ErrorClass::other);
    EXPECT_EQ(classify(Error::caller(404, "Bucket not found")), ErrorClass::other);
    // is_unavailable follows the same rule: PGRST003 with protocol origin is not an outage.
    EXPECT_FALSE(is_unavailable(Error::protocol("PGRST003", "not from the pool")));
}

}  // namespace
}  // namespace velmora::db
