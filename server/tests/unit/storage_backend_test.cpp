// The local-directory file backend: atomic, never-overwriting writes that stay inside
// their bucket's directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "storage/local_directory_backend.hpp"

namespace velmora::storage {
namespace {
namespace fs = std::filesystem;

// Each test gets a new directory from mkdtemp, which TearDown deletes. The backend is rooted at
// root_/objects, so files placed directly in root_, such as "secret", lie outside every bucket.
class StorageBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velmora-backend-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs a full write for bucket "b": begin_write, append, publish. It returns the first error
    // met.
    Result<void> put(std::string_view name, std::string_view bytes) {
        auto w = backend().begin_write("b", name);
        if (!w) return w.error();
        if (auto r = (*w)->append(bytes); !r) return r;
        return (*w)->publish();
    }
    // Reads the object in 1024-byte chunks until read fails or returns 0. An open failure becomes
    // "<code>", so tests can compare missing objects and contents as plain strings.
    std::string get(std::string_view name) {
        auto r = backend().open("b", name);
        if (!r) return "<" + r.error().code + ">";
        std::string out(1024, '\0');
        std::string all;
        for (;;) {
            auto n = (*r)->read(out.data(), out.size());
            if (!n || *n == 0) break;
            all.append(out.data(), *n);
        }
        return all;
    }
    LocalDirectoryBackend& backend() {
        // The backend is created on first use and then shared by the rest of the test.
        if (!backend_) backend_ = std::make_unique<LocalDirectoryBackend>(root_ / "objects");
        return *backend_;
    }
    std::size_t files_under(const fs::path& dir) {
        std::size_t n = 0;
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) ++n;
        return n;
    }

    fs::path root_;
    std::unique_ptr<LocalDirectoryBackend> backend_;
};

TEST_F(StorageBackend, WritesAreInvisibleUntilPublishedAndNeverOverwrite) {
    {
        auto w = backend().begin_write("b", "u1/a.pdf");
        ASSERT_TRUE(w.ok());
        ASSERT_TRUE((*w)->append("first").ok());
        // The writer is still in scope and has appended data, yet the name stays unreadable until
        // publish.
        EXPECT_EQ(get("u1/a.pdf"), "<NoSuchKey>") << "visible before publish";
        ASSERT_TRUE((*w)->publish().ok());
    }
    EXPECT_EQ(get("u1/a.pdf"), "first");

    // Publishing onto an existing name fails with kDuplicate, and the first content stays
    // untouched.
    auto again = put("u1/a.pdf", "second");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, kDuplicate);
    EXPECT_EQ(get("u1/a.pdf"), "first");

    {
        auto dropped = backend().begin_write("b", "u1/b.pdf");
        ASSERT_TRUE(dropped.ok());
        ASSERT_TRUE((*dropped)->append("never published").ok());
    }
    EXPECT_EQ(get("u1/b.pdf"), "<NoSuchKey>");
    // One regular file means only the published a.pdf remains. The dropped writer's staged data
    // for b.pdf is gone once it goes out of scope.
    EXPECT_EQ(files_under(root_), 1u) << "an abandoned write leaves its temporary file behind";

    ASSERT_TRUE(backend().remove("b", "u1/a.pdf").ok());
    EXPECT_EQ(get("u1/a.pdf"), "<NoSuchKey>");
    // Removing an object that no longer exists still succeeds.
    EXPECT_TRUE(backend().remove("b", "u1/a.pdf").ok()) << "removing twice";
}

// Destroying an unpublished writer removes the directories its begin_write created. This covers
// new levels under the existing "kept" and a wholly new "new" tree. Directories that existed
// before are kept, and the set of relative paths must match exactly.
TEST_F(StorageBackend, AnUnpublishedWriteTakesBackTheDirectoriesItMade) {
    ASSERT_TRUE(put("kept/a.pdf", "x").ok());
    auto directories = [&] {
        std::set<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(root_ / "objects"))
            if (e.is_directory()) out.insert(fs::relative(e.path(), root_ / "objects").string());
        return out;
    };
    const auto before = directories();
    for (const char* name : {"kept/n1/n2/n3/x.pdf", "new/n1/n2/n3/n4/n5/x.pdf"}) {
        auto w = backend().begin_write("b", name);
        ASSERT_TRUE(w.ok()) << name;
        ASSERT_TRUE((*w)->append("never published").ok());
    }
    EXPECT_EQ(directories(), before);

    // A directory another write still uses stays, and that write publishes into it.
    auto first = backend().begin_write("b", "shared/x/a.pdf");
    auto second = backend().begin_write("b", "shared/x/b.pdf");
    ASSERT_TRUE(first.ok() && second.ok());
    // Destroying the first writer unpublished must not remove shared/x, because the second writer
    // still needs it to publish b.pdf.
    first->reset();
    ASSERT_TRUE((*second)->append("kept").ok());
    ASSERT_TRUE((*second)->publish().ok());
    EXPECT_EQ(get("shared/x/b.pdf"), "kept");
}

TEST_F(StorageBackend, NamesNeverLeaveTheBucketDirectory) {
    std::ofstream(root_ / "secret") << "outside";
    for (const char* name :
         {"../../secret", "../b2/x", "/etc/passwd", "%2e%2e/%2e%2e/secret", "a/../../../secret"}) {
        EXPECT_FALSE(backend().begin_write("b", name).ok()) << name;
        EXPECT_FALSE(backend().open("b", name).ok()) << name;
        EXPECT_FALSE(backend().remove("b", name).ok()) << name;
    }
    EXPECT_FALSE(backend().open("..", "secret").ok());
    EXPECT_TRUE(fs::exists(root_ / "secret"));

    // A symlink planted inside the bucket is not followed.
    fs::create_directories(root_ / "objects" / "b");
    // The link sits inside bucket "b" and points at the outside file. Opening it through the
    // backend reports NoSuchKey instead of returning the file's content.
    fs::create_symlink(root_ / "secret", root_ / "objects" / "b" / "link");
    EXPECT_EQ(get("link"), "<NoSuchKey>");
}

}  // namespace
}  // namespace velmora::storage
