// Which server the program talks to: environment, then the user's and the system's
// configuration files, then the built-in value; an unusable value is an error naming where
// it was set, never a quiet fall-back to another server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "lib/backend_setting.hpp"

namespace fs = std::filesystem;
using velmora::desktop::BackendSources;
using velmora::desktop::resolve_backend;

namespace {

// A null `url` means the case must fail, and then `source_or_error` must appear in the error text;
// otherwise it must appear in the chosen source's description.
struct Case {
    const char* why;
    std::optional<std::string> environment;
    std::optional<std::string> user_file;    // contents; nullopt: no file
    std::optional<std::string> system_file;  // contents; nullopt: no file
    const char* url;                         // nullptr: an error containing `error`
    const char* source_or_error;
};

class BackendSetting : public testing::TestWithParam<Case> {
  protected:
    // The folder name includes the process id so concurrent test processes do not share files;
    // TearDown removes it after each case.
    fs::path dir_ = fs::temp_directory_path() / ("velmora-backend-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }
    // Returns the path even when `text` is nullopt, so the sources always list both files and the
    // file simply does not exist.
    fs::path write(const char* name, const std::optional<std::string>& text) {
        fs::path p = dir_ / name;
        if (text) std::ofstream(p) << *text;
        return p;
    }
};

TEST_P(BackendSetting, TheFirstSourceThatIsSetWins) {
    const Case& c = GetParam();
    // Order matters: the environment first, then the user's file, then the system's, and finally
    // the built-in value.
    BackendSources sources{c.environment,
                           {write("user.conf", c.user_file), write("system.conf", c.system_file)},
                           "http://127.0.0.1:54321"};
    auto chosen = resolve_backend(sources);
    if (c.url) {
        ASSERT_TRUE(chosen.ok()) << c.why << ": " << chosen.error();
        EXPECT_EQ(chosen->url, c.url) << c.why;
        // The source is matched as a substring, so the check does not depend on the temporary
        // folder's full path.
        EXPECT_NE(chosen->source.find(c.source_or_error), std::string::npos)
            << c.why << ": " << chosen->source;
    } else {
        ASSERT_FALSE(chosen.ok()) << c.why << " chose " << chosen->url;
        EXPECT_NE(chosen.error().find(c.source_or_error), std::string::npos)
            << c.why << ": " << chosen.error();
    }
}

// The rows show that a whitespace-only environment value counts as unset, a trailing slash is
// dropped, spaces around key and value are trimmed, and comment lines, blank lines and other keys
// are skipped. An unusable value fails with the name of its source instead of falling through to
// the next one.
INSTANTIATE_TEST_SUITE_P(
    Table, BackendSetting,
    testing::Values(
        Case{"nothing set: the built-in value", std::nullopt, std::nullopt, std::nullopt,
             "http://127.0.0.1:54321", "built-in"},
        Case{"the environment wins over both files", "https://velmora.district.org/",
             "backend_url = https://user.example", "backend_url = https://system.example",
             "https://velmora.district.org", "VELMORA_BACKEND_URL"},
        Case{"an empty environment variable counts as unset", "  ", std::nullopt,
             "backend_url=https://system.example", "https://system.example", "system.conf"},
        Case{"the user's file wins over the system's", std::nullopt,
             "# our district\n\nother = 1\n  backend_url =  https://user.example:8443  \n",
             "backend_url = https://system.example", "https://user.example:8443", "user.conf"},
        Case{"a file without the key is skipped", std::nullopt, "theme = dark\n",
             "backend_url = https://system.example", "https://system.example", "system.conf"},
        Case{"not an address", "velmora.district.org", std::nullopt, std::nullopt, nullptr,
             "VELMORA_BACKEND_URL"},
        Case{"plain http off the loopback", std::nullopt,
             "backend_url = http://velmora.district.org", std::nullopt, nullptr, "user.conf"},
        Case{"another scheme", std::nullopt, std::nullopt, "backend_url = ftp://files.example",
             nullptr, "system.conf"}));

}  // namespace
