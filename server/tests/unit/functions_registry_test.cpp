// Server functions: what reaches a function, and what every failure looks like to the page.
#include <gtest/gtest.h>

#include "functions/registry.hpp"
#include "live_test_cluster.hpp"

namespace velmora::functions {
namespace {

using nlohmann::json;

// Runs against a live database cluster. SetUp stops early when the base setup failed fatally, so
// no connection is attempted.
class Functions : public testing::LiveDbTest {
  protected:
    void SetUp() override {
        LiveDbTest::SetUp();
        if (HasFatalFailure()) return;
        db_ = connect();
        registry_ = builtin_functions();
        // Adds three test functions. "raises" runs the body's SQL as the caller so that database
        // errors can be provoked. "public-ping" reports the caller's role and is registered with
        // false, which lets it run without sign-in. "throws" raises a C++ exception.
        registry_.add({"raises", [](const json& body, FunctionContext& ctx) -> Result<Reply> {
                           auto r = ctx.as_caller(body.value("sql", "select 1"));
                           if (!r) return r.error();
                           return Reply{};
                       }});
        registry_.add({"public-ping",
                       [](const json&, FunctionContext& ctx) -> Result<Reply> {
                           return Reply{200, {{"role", ctx.caller().identity.role}}};
                       },
                       false});
        registry_.add({"throws",
                       [](const json&, FunctionContext&) -> Result<Reply> {
                           throw std::runtime_error("secret internal detail");
                       },
                       false});
    }
    // Builds an Invocation the way a page request would. Signed-in calls carry the authenticated
    // role, JSON claims and a user id, and invoke runs any SQL through a session runner on this
    // connection.
    Reply call(const std::string& name, const std::string& body, bool signed_in = true,
               const std::string& method = "POST", const std::string& type = "application/json") {
        Invocation inv;
        inv.method = method;
        inv.name = name;
        inv.content_type = type;
        inv.body = body;
        if (signed_in) {
            inv.caller = {
                {"authenticated",
                 R"({"role":"authenticated","sub":"00000000-0000-0000-0000-0000000000aa","email":"t@example.org","aal":"aal1"})"},
                "00000000-0000-0000-0000-0000000000aa"};
            inv.signed_in = true;
        }
        return invoke(registry_, inv, db::session_runner(*db_));
    }
    std::unique_ptr<db::Connection> db_;
    Registry registry_;
};

TEST_F(Functions, SessionInfoReadsTheCallerThroughTheDatabase) {
    // session-info answers from what the database reports for the session, so the role shows the
    // SQL really ran under the caller's role.
    auto r = call("session-info", "{}");
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["ok"], true);
    EXPECT_EQ(r.body["user_id"], "00000000-0000-0000-0000-0000000000aa");
    EXPECT_EQ(r.body["role"], "authenticated") << "SQL ran as the caller's role, not the server's";
    EXPECT_EQ(r.body["email"], "t@example.org");
    EXPECT_FALSE(r.body.contains("claims"));
    // Claims appear only when include_claims asks for them.
    EXPECT_EQ(call("session-info", R"({"include_claims":true})").body["claims"]["aal"], "aal1");
    EXPECT_EQ(call("session-info", "").status, 200) << "an empty body counts as {}";
}

TEST_F(Functions, FailuresAnswerAStatusAndAMessage) {
    struct Case {
        const char* what;
        std::string name, body;
        bool signed_in;
        std::string method, type;
        int status;
        const char* message_part;
    };
    // Each failure maps to a status. An unknown name gives 404, a non-POST gives 405 and a missing
    // sign-in gives 401. Bad JSON or an unknown field gives 400 and a non-JSON type gives 415. An
    // exception raised in SQL gives 400 with its own text, a permission refusal gives 403, and
    // other database errors or thrown exceptions give 500 with a generic message.
    const Case cases[] = {
        {"unknown function", "nope", "{}", true, "POST", "application/json", 404,
         "Function not found"},
        {"wrong method", "session-info", "", true, "GET", "", 405, "POST"},
        {"no JWT", "session-info", "{}", false, "POST", "application/json", 401, "sign in"},
        {"not JSON", "session-info", "{x", true, "POST", "application/json", 400, "not valid JSON"},
        {"text body", "session-info", "hello", true, "POST", "text/plain", 415, "must be JSON"},
        {"unknown field", "session-info", R"({"x":1})", true, "POST", "application/json", 400,
         "Unknown field 'x'"},
        {"raised for the user", "raises",
         R"({"sql":"do $$ begin raise exception 'Pick a class first.'; end $$"})", true, "POST",
         "application/json", 400, "Pick a class first."},
        {"row rules refuse", "raises", R"({"sql":"select * from velmora.jobs"})", true, "POST",
         "application/json", 403, "permission denied"},
        {"internal error", "raises", R"({"sql":"select 1/0"})", true, "POST", "application/json",
         500, "Something went wrong"},
        {"exception", "throws", "{}", false, "POST", "application/json", 500,
         "Something went wrong"},
    };
    for (const auto& c : cases) {
        auto r = call(c.name, c.body, c.signed_in, c.method, c.type);
        EXPECT_EQ(r.status, c.status) << c.what;
        ASSERT_TRUE(r.body["message"].is_string()) << c.what;
        EXPECT_NE(r.body["message"].get<std::string>().find(c.message_part), std::string::npos)
            << c.what << ": " << r.body["message"];
        // Across all cases, neither the thrown exception's text nor the database's
        // division-by-zero text may reach the body.
        EXPECT_EQ(r.body.dump().find("secret internal detail"), std::string::npos);
        EXPECT_EQ(r.body.dump().find("division"), std::string::npos) << "internal errors leak";
    }
    // Without sign-in, the public function runs as the anon role.
    EXPECT_EQ(call("public-ping", "", false).body["role"], "anon")
        << "a function may opt out of the JWT";
}

}  // namespace
}  // namespace velmora::functions
