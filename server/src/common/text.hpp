#pragma once
// Small text helpers shared by the server's modules.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace velmora::text {

inline std::string to_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

inline bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// JSON string literal (with quotes) for text we put into small JSON documents by hand.
std::string json_quote(std::string_view s);

// Text made safe inside HTML, in element content and in quoted attribute values alike.
std::string html_escape(std::string_view s);

}  // namespace velmora::text
