// The program people run embeds the web application this build made, not the test page the
// end-to-end host uses: its index.html is app/dist's, byte for byte, and every file of
// app/dist is in its table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/asset_server.hpp"

namespace fs = std::filesystem;
using namespace velmora::desktop;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ProgramAssets, EmbedsTheBuiltApplicationNotTheTestPage) {
    const fs::path dist = VELMORA_PROGRAM_DIST;
    const AssetTable& table = embedded_assets();
    const Asset* index = table.find("/index.html");
    ASSERT_NE(index, nullptr) << "the program embeds no index.html";
    auto html = decompress_asset(*index);
    ASSERT_TRUE(html) << html.error();
    EXPECT_EQ(html->find("Velmora test page"), std::string::npos)
        << "the program embeds the test page";
    EXPECT_EQ(*html, read_file(dist / "index.html")) << "the embedded page is not " << dist;

    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
        EXPECT_NE(table.find(path), nullptr) << path << " of " << dist << " is not embedded";
    }
}
