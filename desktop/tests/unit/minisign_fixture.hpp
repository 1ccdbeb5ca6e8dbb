#pragma once
// The signed-release fixtures (a key pair's public half, a release file and its signatures)
// that the signature and update-task tests share.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string minisign_fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(VELMORA_DESKTOP_FIXTURES) / "minisign" / name,
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
