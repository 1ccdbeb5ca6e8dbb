#pragma once
// The sign-up password rule, applied again on the server so that no client can skip it. Lengths
// are counted in UTF-16 units, as the page counts them, so the server is never stricter than the
// form the user just passed.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::auth {

constexpr std::size_t kPasswordMinLength = 12;
// Longer input is refused with a clear message rather than silently cut.
constexpr std::size_t kPasswordMaxLength = 1024;

struct PasswordProblem {
    std::string reason;   // "length" or "characters", the codes the client library surfaces
    std::string message;  // the text shown to the user
};

std::vector<PasswordProblem> check_password(std::string_view password);

}  // namespace velmora::auth
