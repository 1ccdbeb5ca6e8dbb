#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/update/executable_installer.hpp"

using namespace velmora::desktop;
namespace fs = std::filesystem;

namespace {
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(ReplaceExecutable, SwapsTheFileKeepingItRunnableAndLeavesNoTemporaries) {
    char tmpl[] = "/tmp/velmora-install-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::path exe = dir / "velmora-desktop";
    std::ofstream(exe) << "old";
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    ASSERT_TRUE(replace_executable(exe, "new program").ok());
    EXPECT_EQ(read(exe), "new program");
    EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    EXPECT_FALSE(replace_executable(exe, "").ok());
    EXPECT_EQ(read(exe), "new program") << "a failed install keeps the installed program";
    EXPECT_FALSE(replace_executable(dir / "missing" / "velmora-desktop", "x").ok());
    fs::remove_all(dir);
}
