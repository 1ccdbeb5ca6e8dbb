#pragma once
// Which function a call means when several share its name: the first overload whose named
// inputs the arguments cover (by POST, also no argument it does not take), or by POST one that
// takes the whole body as its single unnamed json/jsonb argument.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "rest/schema_cache.hpp"

namespace velmora::rest {

struct Overload {
    const Function* function = nullptr;  // null: none matches
    bool takes_whole_body = false;
};

// `given`: the argument names of the call (query keys by GET, body keys by POST).
Overload choose_overload(const SchemaCache& cache, std::string_view name,
                         const std::vector<std::string>& given, bool by_get);

// PGRST202, naming the arguments that were given.
Error no_matching_function(const SchemaCache& cache, std::string_view name,
                           const std::vector<std::string>& given);

}  // namespace velmora::rest
