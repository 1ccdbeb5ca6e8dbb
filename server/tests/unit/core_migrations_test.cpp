/*
 * Checks how migrations are found and planned. discover reads a directory, keeps the numbered .sql
 * files, orders them by their number and records each file's SHA-256 checksum; it refuses
 * duplicate numbers and badly formed names, and the error names the file. pending compares the
 * discovered files with the rows already recorded and returns the ones still to run; it refuses a
 * recorded file whose checksum no longer matches. The fixture tests work in a per-process
 * directory that is removed after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "migrations/migrations.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

class CoreMigrations : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named after the process id so that parallel test processes do not share a directory;
        // TearDown removes it after each test.
        dir_ = fs::temp_directory_path() / ("velmora-migrations-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& name, const std::string& sql) {
        std::ofstream(dir_ / name) << sql;
    }
    fs::path dir_;
};

}  // namespace

TEST_F(CoreMigrations, DiscoverOrdersByNumberNotByName) {
    write("0010_b.sql", "select 10;");
    write("0002_a.sql", "select 2;");
    write("0100_app.sql", "select 100;");
    // A file that is not a numbered .sql migration is skipped, leaving three files.
    write("README.md", "not a migration");
    auto files = migrations::discover(dir_);
    ASSERT_TRUE(files) << files.error().message;
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0].name, "0002_a.sql");
    EXPECT_EQ((*files)[1].name, "0010_b.sql");
    EXPECT_EQ((*files)[2].version, 100);
    // The checksum is the SHA-256 hex of the file's content.
    EXPECT_EQ((*files)[0].checksum, migrations::sha256_hex("select 2;"));
}

TEST_F(CoreMigrations, DiscoverRefusesBadNamesAndDuplicates) {
    // Two files share version 3; the error names both of them.
    write("0003_x.sql", "");
    write("0003_y.sql", "");
    auto dup = migrations::discover(dir_);
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message.find("0003_x.sql and 0003_y.sql"), std::string::npos);

    fs::remove(dir_ / "0003_y.sql");
    // A one-digit prefix is refused, and the error names the offending file.
    write("3_short.sql", "");
    auto bad = migrations::discover(dir_);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("3_short.sql"), std::string::npos);
}

TEST(CoreMigrationPlan, PendingSkipsRecordedAndRefusesEditedFiles) {
    std::vector<migrations::File> files = {
        {1, "0001_roles.sql", "a", migrations::sha256_hex("a")},
        {2, "0002_more.sql", "b", migrations::sha256_hex("b")},
        {10, "0010_auth.sql", "c", migrations::sha256_hex("c")},
    };
    // Version 1 is recorded with a matching checksum, so versions 2 and 10 remain, in version
    // order, as pointers into files.
    auto todo = migrations::pending(files, {{1, "0001_roles.sql", migrations::sha256_hex("a")}});
    ASSERT_TRUE(todo);
    ASSERT_EQ(todo->size(), 2u);
    EXPECT_EQ((*todo)[0]->name, "0002_more.sql");
    EXPECT_EQ((*todo)[1]->name, "0010_auth.sql");

    auto edited =
        migrations::pending(files, {{2, "0002_more.sql", migrations::sha256_hex("old b")}});
    ASSERT_FALSE(edited);
    EXPECT_NE(edited.error().message.find("0002_more.sql"), std::string::npos);
    EXPECT_NE(edited.error().message.find("changed"), std::string::npos);

    // The recorded names are empty yet everything matches, so records are matched by version and
    // checksum, not by name.
    auto none = migrations::pending(files, {{1, "", migrations::sha256_hex("a")},
                                            {2, "", migrations::sha256_hex("b")},
                                            {10, "", migrations::sha256_hex("c")}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}
