// The planner on a small in-memory schema: the SQL shapes that matter, that
// every value travels as a parameter, and the errors for bad names.
#include <gtest/gtest.h>

#include "rest_schema_fixture.hpp"

namespace velmora::rest {
namespace {

// All planner tests share the fixture's schema cache.
const SchemaCache& cache() {
    return fixture::schema_cache();
}

// The query string is kept raw, as it appears in a URL, so values in it may be percent-encoded.
Request get(std::string path, std::string query) {
    Request r;
    r.method = "GET";
    r.path = std::move(path);
    r.query = std::move(query);
    return r;
}

// The request starts from get so path and query are set the same way. Then the method is replaced
// and the body and Prefer text are added.
Request with(std::string method, std::string path, std::string query, std::string body,
             std::string prefer = "") {
    Request r = get(std::move(path), std::move(query));
    r.method = std::move(method);
    r.body = std::move(body);
    r.prefer = std::move(prefer);
    return r;
}

// A failed plan records its code, message and details as a test failure and returns an empty Plan.
// Later checks then fail on that plan instead of reading an error as a plan.
Plan must_plan(const Request& r) {
    auto p = plan(r, cache());
    if (!p)
        ADD_FAILURE() << p.error().code << ": " << p.error().message << " | " << p.error().details;
    return p ? *p : Plan{};
}

// This builds an expected parameter list in which every entry is set and none is NULL.
std::vector<std::optional<std::string>> texts(std::initializer_list<const char*> values) {
    std::vector<std::optional<std::string>> out;
    for (const char* v : values) out.emplace_back(v);
    return out;
}

// The to-one embed owner:profiles!owner_id becomes a correlated subquery aliased _1 inside the row
// select. The outer query returns the JSON array text, a count and a NULL bigint.
TEST(RestPlanner, ReadWithEmbedIsOneStatementAHumanWouldWrite) {
    Plan p = must_plan(get(
        "todos", "select=id,owner:profiles!owner_id(name)&done=eq.false&order=id.desc&limit=20"));
    EXPECT_EQ(p.sql,
              "SELECT coalesce(json_agg(_t), '[]')::text, count(*), NULL::bigint FROM (SELECT "
              "\"todos\".\"id\", (SELECT to_json(\"_1\") FROM (SELECT \"_1\".\"name\" FROM "
              "\"public\".\"profiles\" AS \"_1\" WHERE \"_1\".\"id\" = \"todos\".\"owner_id\") AS "
              "\"_1\") "
              "AS \"owner\" FROM \"public\".\"todos\" WHERE \"todos\".\"done\" = $1::text::boolean "
              "ORDER BY \"todos\".\"id\" DESC LIMIT $2::text::bigint) AS _t");
    // Parameters follow their order in the query: false from done is $1 and the limit 20 is $2.
    // Both are bound as text and cast in SQL.
    EXPECT_EQ(p.params, texts({"false", "20"}));
    EXPECT_TRUE(p.read_only);
}

TEST(RestPlanner, ToManyInnerEmbedsAndCountsShareOneWhereClause) {
    Plan p = must_plan(
        get("todos", "select=id,tags!inner(name)&tags.name=eq.home&tags.order=name&tags.limit=2"));
    // The embed's filter narrows both the embedded rows and (through EXISTS) the parents.
    EXPECT_NE(
        p.sql.find(
            "EXISTS (SELECT 1 FROM \"public\".\"tags\" AS \"_1\" JOIN \"public\".\"todo_tags\" AS "
            "\"_1j\" ON \"_1j\".\"tag_id\" = \"_1\".\"id\" WHERE \"_1j\".\"todo_id\" = "
            "\"todos\".\"id\" AND \"_1\".\"name\" = $1::text)"),
        std::string::npos)
        << p.sql;
    // tags.order and tags.limit apply only to the embedded rows.
    EXPECT_NE(p.sql.find("ORDER BY \"_1\".\"name\" ASC LIMIT $2::text::bigint"), std::string::npos)
        << p.sql;
    // Only two parameters are bound: home as $1, which the EXISTS test uses, and the embed limit 2
    // as $2.
    EXPECT_EQ(p.params, texts({"home", "2"}));

    // Prefer count=exact adds a count subquery over the same filter. That subquery reuses $1, so
    // true is bound only once.
    Request counted = get("todos", "select=id&done=eq.true");
    counted.prefer = "count=exact";
    Plan c = must_plan(counted);
    EXPECT_NE(c.sql.find("(SELECT count(*) FROM \"public\".\"todos\" WHERE \"todos\".\"done\" = "
                         "$1::text::boolean)"),
              std::string::npos)
        << c.sql;
    EXPECT_EQ(c.params.size(), 1u);
}

TEST(RestPlanner, SameShapeGivesTheSameStatement) {
    Plan a = must_plan(get("todos", "select=id&title=eq.a&limit=1"));
    Plan b = must_plan(get("todos", "select=id&title=eq.something+else&limit=500"));
    // The statement depends only on the request's shape. Different values and limits change
    // params, never the SQL text.
    EXPECT_EQ(a.sql, b.sql);
}

// Hostile text in values must reach PostgreSQL only as parameters.
TEST(RestPlanner, EveryValueIsAParameter) {
    const std::string evil = "x'); drop table todos; --";
    // enc is evil in URL form, with %27 for the quote, %3B for the semicolons and + for the
    // spaces. The planner therefore sees the decoded text.
    const std::string enc = "x%27)%3B+drop+table+todos%3B+--";
    struct Case {
        const char* what;
        Request request;
    };
    // Each case puts the text where a value can enter: a filter, a like pattern, an in list, a
    // logic tree, a JSON path key, full-text search, an embedded filter, a function argument or a
    // JSON body. The JSON path case selects meta->>x, the first character of enc.
    const Case cases[] = {
        {"eq filter", get("todos", "title=eq." + enc)},
        {"like filter", get("todos", "title=like.*" + enc)},
        {"in list", get("todos", "title=in.(a,%22" + enc + "%22)")},
        {"logic tree", get("todos", "or=(title.eq.%22" + enc + "%22,done.is.true)")},
        {"json path key",
         get("todos", "select=meta->>" + enc.substr(0, 1) + "&meta->>k=eq." + enc)},
        {"fts config and query", get("todos", "title=fts(english)." + enc)},
        {"embedded filter", get("todos", "select=id,tags(name)&tags.name=neq." + enc)},
        {"rpc GET argument", get("rpc/add", "a=" + enc)},
        {"insert body", with("POST", "todos", "", R"({"title":")" + evil + R"("})")},
        {"update body", with("PATCH", "todos", "id=eq.1", R"({"title":")" + evil + R"("})")},
        {"rpc POST body", with("POST", "rpc/add", "", R"({"a":")" + evil + R"("})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Plan p = must_plan(c.request);
        // Each case passes only when the text is absent from the statement and present in some
        // parameter. A value silently dropped would therefore also fail.
        EXPECT_EQ(p.sql.find("drop table"), std::string::npos) << p.sql;
        bool carried = false;
        for (const auto& v : p.params)
            carried = carried || (v && v->find("drop table") != std::string::npos);
        EXPECT_TRUE(carried);
    }
}

TEST(RestPlanner, NamesAreCheckedAgainstTheSchema) {
    struct Case {
        const char* what;
        Request request;
        const char* code;
    };
    // Names holding quotes or semicolons fail schema lookup like any unknown name. 42P01 and 42703
    // are the PostgreSQL codes for an undefined table and an undefined column.
    const Case cases[] = {
        {"unknown table", get("todos%22%3B+drop", ""), "42P01"},
        {"unknown column in select", get("todos", "select=id,%22title%22%22%3Bdrop%22"), "42703"},
        {"unknown filter column", get("todos", "nope=eq.1"), "42703"},
        {"unknown order column", get("todos", "order=nope.desc"), "42703"},
        {"cast to an odd type", get("todos", "select=id::int%3Bdrop"), "PGRST100"},
        {"no relationship", get("todos", "select=id,orgs(name)"), "PGRST200"},
        {"two relationships", get("todos", "select=id,profiles(name)"), "PGRST201"},
        {"filter on a resource not embedded", get("todos", "tags.name=eq.x"), "PGRST108"},
        {"unknown function", get("rpc/nope", ""), "PGRST202"},
        {"function missing a required argument", get("rpc/add", "b=1"), "PGRST202"},
        {"unknown insert column", with("POST", "todos", "", R"({"nope":1})"), "PGRST204"},
        {"unknown columns= entry",
         with("POST", "todos", "columns=%22nope%22", R"([{"title":"a"}])"), "PGRST204"},
        {"unknown on_conflict column",
         with("POST", "todos", "on_conflict=nope", R"({"title":"a"})",
              "resolution=merge-duplicates"),
         "42703"},
        {"invalid JSON body", with("POST", "todos", "", "{\"title\":"), "PGRST102"},
        {"scalar JSON body", with("POST", "todos", "", "42"), "PGRST102"},
        {"negative limit", get("todos", "limit=-1"), "PGRST100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = plan(c.request, cache());
        // gtest evaluates the streamed p->sql only when the assertion fails, that is, when
        // planning wrongly succeeded.
        ASSERT_FALSE(p.ok()) << p->sql;
        EXPECT_EQ(p.error().code, c.code) << p.error().message;
    }

    // An Accept-Profile schema that the cache does not serve is refused, and that error maps to
    // HTTP 406.
    Request other_schema = get("todos", "");
    other_schema.accept_profile = "auth";
    auto p = plan(other_schema, cache());
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().code, "PGRST106");
    EXPECT_EQ(error_response(p.error(), false).status, 406);
}

TEST(RestPlanner, WritesReturnRowsOnlyWhenAsked) {
    // Without return=representation the insert returns three NULL columns, status 201 and no body.
    Plan minimal = must_plan(with("POST", "todos", "", R"({"title":"a"})"));
    EXPECT_EQ(
        minimal.sql,
        "WITH pgrst_source AS (INSERT INTO \"public\".\"todos\" (\"title\") SELECT \"title\" FROM "
        "json_populate_recordset(NULL::\"public\".\"todos\", $1::text::json)) SELECT NULL::text, "
        "NULL::bigint, NULL::bigint");
    // The single object body is bound as a one-element array for json_populate_recordset.
    EXPECT_EQ(minimal.params, texts({R"([{"title":"a"}])"}));
    EXPECT_EQ(minimal.success_status, 201);
    EXPECT_EQ(minimal.shape, BodyShape::none);
    EXPECT_FALSE(minimal.read_only);

    Plan shown = must_plan(with("POST", "todos", "select=id,owner:profiles!owner_id(name)",
                                R"({"title":"a"})", "return=representation"));
    EXPECT_NE(shown.sql.find("RETURNING \"todos\".*) SELECT coalesce(json_agg(_t), '[]')::text"),
              std::string::npos)
        << shown.sql;
    EXPECT_NE(shown.sql.find("FROM pgrst_source AS \"todos\""), std::string::npos);

    // missing=default: a key absent from one row takes the column default, not NULL.
    Plan defaults =
        must_plan(with("POST", "todos", "columns=%22title%22,%22done%22",
                       R"([{"title":"a","done":true},{"title":"b"}])", "missing=default"));
    // false is the done column's default in the fixture. It is taken when a row's JSON lacks the
    // done key, as in the second row here.
    EXPECT_NE(defaults.sql.find("CASE WHEN _j.e ? 'done' THEN _r.\"done\" ELSE false END"),
              std::string::npos)
        << defaults.sql;

    Plan merge = must_plan(with("POST", "todos", "on_conflict=id", R"({"id":1,"title":"a"})",
                                "resolution=merge-duplicates"));
    // Only title is set from EXCLUDED, because id is the conflict column.
    EXPECT_NE(merge.sql.find("ON CONFLICT (\"id\") DO UPDATE SET \"title\" = EXCLUDED.\"title\""),
              std::string::npos)
        << merge.sql;
    Plan ignore = must_plan(
        with("POST", "todos", "", R"([{"id":1,"title":"a"}])", "resolution=ignore-duplicates"));
    // Even without on_conflict, the conflict target here is id.
    EXPECT_NE(ignore.sql.find("ON CONFLICT (\"id\") DO NOTHING"), std::string::npos) << ignore.sql;

    // Filter values are numbered before the body, so 7 is $1 and the JSON body is $2.
    Plan update = must_plan(with("PATCH", "todos", "id=eq.7", R"({"done":true})", "count=exact"));
    EXPECT_NE(update.sql.find(
                  "UPDATE \"public\".\"todos\" SET \"done\" = _r.\"done\" FROM "
                  "json_populate_record(NULL::\"public\".\"todos\", $2::text::json) AS _r WHERE "
                  "\"todos\".\"id\" = $1::text::bigint RETURNING"),
              std::string::npos)
        << update.sql;
    // Status is 204 because no rows were asked back, even with count=exact.
    EXPECT_EQ(update.success_status, 204);

    // An in. list becomes = ANY over one array parameter, bound as the text array literal
    // {"1","2"}.
    Plan del = must_plan(with("DELETE", "todos", "id=in.(1,2)", ""));
    EXPECT_NE(
        del.sql.find(
            "DELETE FROM \"public\".\"todos\" WHERE \"todos\".\"id\" = ANY($1::text::bigint[])"),
        std::string::npos)
        << del.sql;
    EXPECT_EQ(del.params, texts({R"({"1","2"})"}));
}

TEST(RestPlanner, FunctionsByReturnShape) {
    // By POST, arguments are read from the JSON body through json_to_record with their declared
    // types and passed by name. Both counts are fixed at 1.
    Plan scalar = must_plan(with("POST", "rpc/add", "", R"({"a":1})"));
    EXPECT_EQ(scalar.sql,
              "SELECT to_json(\"add\".\"add\")::text, 1::bigint, 1::bigint FROM "
              "json_to_record($1::text::json) "
              "AS _a(\"a\" integer), \"public\".\"add\"(\"a\" := _a.\"a\") AS \"add\"");
    EXPECT_EQ(scalar.shape, BodyShape::scalar);

    // By GET, each argument becomes its own text parameter cast to its type, and the call is read
    // only.
    Plan by_get = must_plan(get("rpc/add", "a=1&b=2"));
    EXPECT_NE(by_get.sql.find(
                  "\"public\".\"add\"(\"a\" := $1::text::integer, \"b\" := $2::text::integer)"),
              std::string::npos)
        << by_get.sql;
    EXPECT_TRUE(by_get.read_only);

    // A set-returning function is wrapped in pgrst_source. Its rows then take select, filters,
    // order and limit like a table's, under the function's name.
    Plan rows =
        must_plan(get("rpc/open_todos", "select=id,tags(name)&done=eq.false&order=id&limit=5"));
    EXPECT_EQ(
        rows.sql.rfind(
            "WITH pgrst_source AS (SELECT \"open_todos\".* FROM \"public\".\"open_todos\"() AS "
            "\"open_todos\") ",
            0),
        0u)
        << rows.sql;
    EXPECT_NE(rows.sql.find("WHERE \"open_todos\".\"done\" = $1::text::boolean ORDER BY"),
              std::string::npos);

    // A function with no result answers 204 with no body.
    Plan none = must_plan(with("POST", "rpc/touch", "", R"({"id":3})"));
    EXPECT_EQ(none.success_status, 204);
    EXPECT_EQ(none.shape, BodyShape::none);
}

}  // namespace
}  // namespace velmora::rest
