#pragma once
// Server functions: /functions/v1/<name>, POST with a JSON body, JSON answers. Each
// function is one module with one entry point, registered by name. Errors answer a
// non-2xx status with {"message": "..."} so the page can show the text.
//
// SQL runs as the caller (their role and JWT claims, so row rules apply) unless a
// function explicitly asks for the service role, giving the reason at the call.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "db/identity.hpp"
#include "db/sql_runner.hpp"

namespace velmora::functions {

using db::SqlRunner;

struct Caller {
    db::Identity identity;  // anon unless a JWT was verified
    std::optional<std::string> user_id;
};

class FunctionContext {
  public:
    FunctionContext(Caller caller, SqlRunner sql)
        : caller_(std::move(caller)), sql_(std::move(sql)) {}
    const Caller& caller() const { return caller_; }

    Result<std::optional<std::string>> as_caller(const std::string& sql,
                                                 const db::Params& params = {});
    // `why` is mandatory: every use of the service role says what it is needed for.
    Result<std::optional<std::string>> as_service(std::string_view why, const std::string& sql,
                                                  const db::Params& params = {});

  private:
    Caller caller_;
    SqlRunner sql_;
};

struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

// A refusal the caller caused: its HTTP status and the message shown to the user.
Error user_error(int status, std::string message);

using Entry = std::function<Result<Reply>(const nlohmann::json& body, FunctionContext& ctx)>;

struct FunctionDef {
    std::string name;
    Entry entry;
    bool requires_jwt = true;
};

class Registry {
  public:
    void add(FunctionDef def) { defs_[def.name] = std::move(def); }
    const FunctionDef* find(std::string_view name) const;

  private:
    std::map<std::string, FunctionDef, std::less<>> defs_;
};

struct Invocation {
    std::string method = "POST";
    std::string name;  // the path segment after /functions/v1/
    std::string content_type;
    std::string body;
    Caller caller;
    bool signed_in = false;  // a verified JWT with a user id
};

// Everything between the router and a function: lookup, method, authentication, body
// parsing, and errors turned into {"message"} answers.
Reply invoke(const Registry& registry, const Invocation& call, const SqlRunner& sql);

struct ContentServices;  // functions/on_content.hpp
}  // namespace velmora::functions
namespace velmora::assist {
struct Assistant;  // assist/assistant.hpp
}  // namespace velmora::assist
namespace velmora::functions {
// The functions this server provides; on-content translates with `content`'s translator (by
// default none), ai-assist asks `assistant`'s model (by default none: not configured).
Registry builtin_functions(const ContentServices& content, const assist::Assistant& assistant);
Registry builtin_functions(const ContentServices& content);
Registry builtin_functions();

}  // namespace velmora::functions
