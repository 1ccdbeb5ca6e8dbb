#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre.release][+build]) and their precedence.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace velmora::desktop {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers; empty for a release
};

Result<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0 as a has lower, equal or higher precedence than b (build metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace velmora::desktop
