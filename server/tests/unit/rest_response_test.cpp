// respond() and error_response(): statuses, Content-Range and the error shape
// the client library hands to the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rest/rest.hpp"

namespace velmora::rest {
namespace {

// Returns the value of the first header whose name matches exactly, case included. An absent
// header comes back as "(none)" so it can sit in the same expected-string column as real ranges,
// as the 416 case does.
std::string header(const Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "(none)";
}

using Row = std::vector<std::optional<std::string>>;

TEST(RestRespond, ReadsCarryContentRangeAndPartialStatus) {
    struct Case {
        const char* what;
        std::int64_t offset;
        bool count;
        Row row;
        int status;
        const char* range;
    };
    const Case cases[] = {
        {"no count asked", 0, false, {"[1,2]", "2", std::nullopt}, 200, "0-1/*"},
        {"whole set", 0, true, {"[1,2]", "2", "2"}, 200, "0-1/2"},
        {"first page of more", 0, true, {"[1,2]", "2", "5"}, 206, "0-1/5"},
        {"later page", 2, true, {"[3]", "1", "3"}, 206, "2-2/3"},
        {"empty table", 0, true, {"[]", "0", "0"}, 200, "*/0"},
        {"offset past the end", 9, true, {"[]", "0", "3"}, 416, "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Plan p;
        p.offset = c.offset;
        p.count_requested = c.count;
        Response r = respond(p, c.row);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header(r, "Content-Range"), c.range);
        // Only successful reads are checked against the row's body text; a 416 answer carries an
        // error document instead.
        if (c.status < 400) {
            EXPECT_EQ(r.body, *c.row[0]);
        }
    }
}

// With the object shape, only a row count of "1" gives 200 with the row unchanged and the object
// media type. Counts "0" and "2" give 406 with code PGRST116, and the details name the count that
// was seen.
TEST(RestRespond, SingleObjectNeedsExactlyOneRow) {
    Plan p;
    p.shape = BodyShape::object;
    Response one = respond(p, {R"({"id":1})", "1", std::nullopt});
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.body, R"({"id":1})");
    EXPECT_EQ(header(one, "Content-Type"), "application/vnd.pgrst.object+json; charset=utf-8");

    for (const char* rows : {"0", "2"}) {
        Response r = respond(p, {R"({"id":1})", rows, std::nullopt});
        EXPECT_EQ(r.status, 406);
        auto body = nlohmann::json::parse(r.body);
        EXPECT_EQ(body["code"], "PGRST116");
        EXPECT_EQ(body["details"], std::string("The result contains ") + rows + " rows");
    }
}

TEST(RestRespond, WritesAndFunctions) {
    Plan insert;
    insert.is_write = true;
    insert.success_status = 201;
    insert.shape = BodyShape::none;
    Response r = respond(insert, {std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(header(r, "Content-Range"), "*/*");

    insert.count_requested = true;
    EXPECT_EQ(header(respond(insert, {std::nullopt, "3", "3"}), "Content-Range"), "*/3");

    // Three affected rows exceed the limit of 2, so the same write now answers 400.
    insert.max_affected = 2;  // Prefer: handling=strict, max-affected=2
    EXPECT_EQ(respond(insert, {std::nullopt, "3", "3"}).status, 400);

    Plan scalar;
    scalar.shape = BodyShape::scalar;
    EXPECT_EQ(respond(scalar, {"42", "1", "1"}).body, "42");
    // A scalar result that is SQL NULL (nullopt) is sent as the JSON literal null, not as an empty
    // body.
    EXPECT_EQ(respond(scalar, {std::nullopt, "1", "1"}).body, "null");

    Plan none;
    none.shape = BodyShape::none;
    none.success_status = 204;
    EXPECT_EQ(respond(none, {std::nullopt, "1", "1"}).status, 204);
}

// The status depends on the error code alone, except for 42501. That code gives 401 when the
// caller is anonymous and 403 otherwise.
TEST(RestErrors, StatusFollowsTheCodeAndTheBodyHasTheClientShape) {
    struct Case {
        const char* code;
        bool anonymous;
        int status;
    };
    const Case cases[] = {
        {"23505", false, 409},    {"23503", false, 409},    {"42501", true, 401},
        {"42501", false, 403},    {"P0001", false, 400},    {"42P01", false, 404},
        {"42883", false, 404},    {"25006", false, 405},    {"08006", false, 503},
        {"53300", false, 503},    {"53400", false, 500},    {"40001", false, 500},
        {"28000", false, 403},    {"22P02", false, 400},    {"PGRST100", false, 400},
        {"PGRST116", false, 406}, {"PGRST200", false, 400}, {"PGRST201", false, 300},
        {"PGRST202", false, 404}, {"PGRST106", false, 406}, {"54001", false, 400},
        {"54000", false, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(error_response(Error{c.code, "m"}, c.anonymous).status, c.status);
    }

    // Messages quote request text, which need not be valid UTF-8.
    Response odd =
        error_response(Error{"PGRST100", "failed to parse select parameter (\xd7t)"}, false);
    EXPECT_EQ(odd.status, 400);
    // The message holds the raw byte \xd7. The body must still parse as JSON, so that byte cannot
    // pass through unchanged.
    EXPECT_TRUE(nlohmann::json::accept(odd.body));

    // A value nested too deeply for PostgreSQL is the request's fault; the hint about the
    // server's max_stack_depth setting is not passed on.
    Response deep = error_response(
        Error{"54001", "stack depth limit exceeded", "",
              "Increase the configuration parameter \"max_stack_depth\" (currently 2048kB), "
              "after ensuring the platform's stack depth limit is adequate."},
        false);
    EXPECT_EQ(deep.status, 400);
    // An empty details field and a withheld hint both appear as JSON null, not as empty strings.
    EXPECT_EQ(
        nlohmann::json::parse(deep.body),
        nlohmann::json::parse(
            R"({"code":"54001","message":"stack depth limit exceeded","details":null,"hint":null})"));

    Response r =
        error_response(Error{"23505", "duplicate key", "Key (id)=(1) already exists.", ""}, false);
    auto body = nlohmann::json::parse(r.body);
    // Non-empty details are kept verbatim, and the empty hint becomes null. Comparing parsed
    // values makes key order and whitespace irrelevant.
    EXPECT_EQ(
        body,
        nlohmann::json::parse(
            R"({"code":"23505","message":"duplicate key","details":"Key (id)=(1) already exists.","hint":null})"));
}

}  // namespace
}  // namespace velmora::rest
