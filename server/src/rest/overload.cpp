/*
 * Picks which overload of a named function a request calls, from the parameter names it gives, and
 * builds the error returned when none fits.
 */
#include "rest/overload.hpp"

#include <algorithm>

namespace velmora::rest {

Overload choose_overload(const SchemaCache& cache, std::string_view name,
                         const std::vector<std::string>& given, bool by_get) {
    auto [lo, hi] = cache.functions.equal_range(name);
    for (auto it = lo; it != hi; ++it) {
        const Function& f = it->second;
        std::vector<const FunctionArg*> inputs;
        for (const auto& a : f.args)
            if (a.is_input()) inputs.push_back(&a);
        // Outside GET, a function whose one input is an unnamed json or jsonb parameter is taken
        // at once with the flag set, whatever names were given.
        if (!by_get && inputs.size() == 1 && inputs[0]->name.empty() &&
            (inputs[0]->type == "json" || inputs[0]->type == "jsonb"))
            return Overload{&f, true};
        // Every input must have a default or be given: for f(a int, b int default 1), given {a}
        // passes and given {b} fails.
        bool ok = std::all_of(inputs.begin(), inputs.end(), [&](const FunctionArg* a) {
            return a->has_default || std::find(given.begin(), given.end(), a->name) != given.end();
        });
        // By GET, other query parameters are filters on the function's rows.
        if (!by_get)
            ok = ok && std::all_of(given.begin(), given.end(), [&](const std::string& g) {
                     return std::any_of(inputs.begin(), inputs.end(),
                                        [&](const FunctionArg* a) { return a->name == g; });
                 });
        // Candidates are tried in equal_range order and the first that fits wins; when none fits,
        // an empty Overload comes back.
        if (ok) return Overload{&f, false};
    }
    return Overload{};
}

Error no_matching_function(const SchemaCache& cache, std::string_view name,
                           const std::vector<std::string>& given) {
    std::string list;
    // Given {a, b}, the list reads "a, b".
    for (const auto& g : given) list += (list.empty() ? "" : ", ") + g;
    return Error{"PGRST202",
                 "Could not find the function " + cache.schema + "." + std::string(name) + "(" +
                     list + ") in the schema cache",
                 "Searched for the function " + cache.schema + "." + std::string(name) +
                     (given.empty() ? " without parameters" : " with parameters " + list) +
                     " or with a single unnamed json/jsonb parameter, but no matches were "
                     "found in the schema cache.",
                 ""};
}

}  // namespace velmora::rest
