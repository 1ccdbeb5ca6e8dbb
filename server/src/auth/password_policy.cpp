#include "auth/password_policy.hpp"

namespace velmora::auth {

namespace {

// UTF-16 length of UTF-8 text; code points above U+FFFF take two units. Invalid bytes count as
// one unit each, which keeps the count monotone and never lets a password slip under a limit.
std::size_t utf16_length(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xe  ? 3
                          : (c >> 3) == 0x1e ? 4
                                             : 1;
        if (i + len > s.size()) len = 1;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

}  // namespace

std::vector<PasswordProblem> check_password(std::string_view password) {
    std::vector<PasswordProblem> problems;
    const std::size_t length = utf16_length(password);
    if (length > kPasswordMaxLength) {
        problems.push_back(
            {"length", "Use at most " + std::to_string(kPasswordMaxLength) + " characters"});
        return problems;
    }
    bool letter = false, digit = false;
    for (char c : password) {
        letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        digit = digit || (c >= '0' && c <= '9');
    }
    if (length < kPasswordMinLength) problems.push_back({"length", "Use at least 12 characters"});
    if (!letter) problems.push_back({"characters", "Include a letter"});
    if (!digit) problems.push_back({"characters", "Include a number"});
    return problems;
}

}  // namespace velmora::auth
