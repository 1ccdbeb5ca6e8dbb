#pragma once
// QR code of a short text as standalone SVG markup (black modules on white, 4-module margin).
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::auth {

Result<std::string> qr_svg(std::string_view text);

}  // namespace velmora::auth
