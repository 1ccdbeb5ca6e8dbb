/*
 * Builds the registry of the functions every server has: session-info, on-content and ai-assist.
 * The lambdas capture the content services and the assistant by value, so the registry keeps its
 * own copies. The shorter overloads fill in defaults: an empty Assistant, then a default
 * ContentServices.
 */
#include "functions/ai_assist.hpp"
#include "functions/on_content.hpp"
#include "functions/registry.hpp"

namespace velmora::functions {

Result<Reply> session_info(const nlohmann::json& body, FunctionContext& ctx);

Registry builtin_functions(const ContentServices& content, const assist::Assistant& assistant) {
    Registry r;
    r.add({"session-info", session_info, true});
    r.add({"on-content",
           [content](const nlohmann::json& body, FunctionContext& ctx) {
               return on_content(body, ctx, content);
           },
           true});
    r.add({"ai-assist",
           [assistant](const nlohmann::json& body, FunctionContext& ctx) {
               return ai_assist(body, ctx, assistant);
           },
           true});
    return r;
}

Registry builtin_functions(const ContentServices& content) {
    return builtin_functions(content, assist::Assistant{});
}

Registry builtin_functions() {
    return builtin_functions(ContentServices{});
}

}  // namespace velmora::functions
