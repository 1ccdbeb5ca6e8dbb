#include "functions/registry.hpp"

namespace velmora::functions {

Result<Reply> session_info(const nlohmann::json& body, FunctionContext& ctx);

Registry builtin_functions() {
    Registry r;
    r.add({"session-info", session_info, true});
    return r;
}

}  // namespace velmora::functions
