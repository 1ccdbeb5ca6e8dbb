#pragma once
// Installs a verified release on Linux by replacing the program's file in one rename, so
// that the old program stays in place if anything before the rename fails.
#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace velmora::desktop {

Result<void> replace_executable(const std::filesystem::path& executable, std::string_view image);

}  // namespace velmora::desktop
