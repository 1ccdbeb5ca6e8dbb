#pragma once
// The release manifest served at the update endpoint, and the decision whether it offers
// an update for this program.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace velmora::desktop {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct PlatformRelease {
    std::string url;
    std::string signature;
};

struct Manifest {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::map<std::string, PlatformRelease> platforms;
};

struct Update {
    std::string version;
    std::string current_version;
    std::string url;
    std::string signature;
    std::string notes;
};

Result<Manifest> parse_manifest(std::string_view json);

// nullopt when the manifest's version is not newer than `current_version`; an error when it
// is newer but unusable here (no entry for `platform`, a download address that is not https).
Result<std::optional<Update>> find_update(const Manifest& manifest,
                                          std::string_view current_version,
                                          std::string_view platform = kPlatformKey);

}  // namespace velmora::desktop
