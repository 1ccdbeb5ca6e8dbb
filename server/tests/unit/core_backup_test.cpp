// The backup file's archive layer and the backup/restore command line. (The whole backup and
// restore against a running server is tested in tests/integration/backup.test.ts.)
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/cli.hpp"
#include "backup/archive.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Makes a unique directory under /tmp and removes it, with everything inside, when the object goes
// out of scope, so a test's files are gone even when an ASSERT ends the test early.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/velmora-backup-test-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place; path_ copies the result before the local
        // array goes out of scope.
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The default-constructed iterator is end-of-stream, so the string takes every byte of the
    // file unchanged, in binary mode.
    return {std::istreambuf_iterator<char>(in), {}};
}

// A tar with one entry of the given name and type, written with libarchive directly (as
// someone could hand-craft one).
void write_raw_tar(const fs::path& file, const std::string& name, unsigned type = AE_IFREG,
                   const std::string& link = "") {
    // Goes straight to libarchive and skips ArchiveWriter, so names and entry types that the
    // writer would refuse still end up in the file.
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    // An ASSERT in a void helper returns only from the helper; the calling test then goes on and
    // fails on the missing archive.
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, 0644);
    if (!link.empty()) archive_entry_set_symlink(e, link.c_str());
    // Only regular entries carry data, the 3 bytes "abc" written below; a symlink entry is a
    // header with size 0 and its target.
    archive_entry_set_size(e, type == AE_IFREG ? 3 : 0);
    archive_write_header(a, e);
    if (type == AE_IFREG) archive_write_data(a, "abc", 3);
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
}

// A safe name is relative, and none of its components is empty, "." or "..". A leading dot inside
// a component, as in ".hidden", is allowed. "storage//x" fails because of its empty component.
TEST(CoreBackup, EntryNamesMustStayInside) {
    for (const char* ok :
         {"velmora-backup.json", "storage/post-media/a/b.jpg", "storage/x/.hidden"})
        EXPECT_TRUE(backup::is_safe_entry_name(ok)) << ok;
    for (const char* bad :
         {"", "/etc/passwd", "../x", "storage/../../x", "storage//x", "storage/./x", "a/.."})
        EXPECT_FALSE(backup::is_safe_entry_name(bad)) << bad;
}

TEST(CoreBackup, WrittenArchiveUnpacksToTheSameBytes) {
    TempDir dir;
    // 200,000 bytes, so the count that add_file returns can be checked against a real, non-trivial
    // size.
    const std::string big(200'000, 'x');
    { std::ofstream(dir.path() / "big.bin", std::ios::binary) << big; }
    const fs::path file = dir.path() / "b.tar";
    // The writer is given a raw descriptor; it is destroyed at the end of the inner block, before
    // the descriptor is closed.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        auto w = backup::ArchiveWriter::open(fd);
        ASSERT_TRUE(w) << w.error().message;
        ASSERT_TRUE((*w)->add_bytes("manifest.json", "{}\n"));
        auto added = (*w)->add_file("storage/bucket/dir/big.bin", dir.path() / "big.bin");
        ASSERT_TRUE(added) << added.error().message;
        EXPECT_EQ(*added, big.size());
        // A refused name is reported, but the writer stays usable: finish still succeeds, and
        // extract later finds exactly two entries.
        EXPECT_FALSE((*w)->add_bytes("../escape", "x")) << "unsafe names are never written";
        ASSERT_TRUE((*w)->finish());
    }
    ::close(fd);

    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    // The callback decides, name by name, which entries are accepted; the last argument is the
    // name the first entry must have.
    auto entries = backup::extract(
        file, out, [](std::string_view) { return true; }, "manifest.json");
    ASSERT_TRUE(entries) << entries.error().message;
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].name, "storage/bucket/dir/big.bin");
    EXPECT_EQ((*entries)[1].size, big.size());
    // Both entries are unpacked to the same relative paths under out, so their bytes can be
    // compared directly.
    EXPECT_EQ(read(out / "manifest.json"), "{}\n");
    EXPECT_EQ(read(out / "storage/bucket/dir/big.bin"), big);

    // The first entry must be the manifest, and every name must be accepted.
    fs::remove_all(out);
    fs::create_directory(out);
    // The same archive with a different required first name is refused as not being a backup at
    // all.
    auto wrong_first = backup::extract(
        file, out, [](std::string_view) { return true; }, "velmora-backup.json");
    ASSERT_FALSE(wrong_first);
    EXPECT_NE(wrong_first.error().message.find("not a velmora-server backup"), std::string::npos);
    // With no first name required, the filter alone refuses storage/bucket/dir/big.bin, and the
    // whole extract fails.
    auto refused =
        backup::extract(file, out, [](std::string_view n) { return n == "manifest.json"; });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("unexpected entry"), std::string::npos);
}

TEST(CoreBackup, HandMadeArchivesCannotEscapeOrLink) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    const auto any = [](std::string_view) { return true; };

    // Each hand-made archive must be refused, and must leave nothing outside out or at the
    // absolute path it names.
    write_raw_tar(dir.path() / "escape.tar", "../../escaped");
    EXPECT_FALSE(backup::extract(dir.path() / "escape.tar", out, any));
    EXPECT_FALSE(fs::exists(dir.path() / "escaped"));

    write_raw_tar(dir.path() / "abs.tar", "/tmp/velmora-absolute-entry");
    EXPECT_FALSE(backup::extract(dir.path() / "abs.tar", out, any));
    EXPECT_FALSE(fs::exists("/tmp/velmora-absolute-entry"));

    write_raw_tar(dir.path() / "link.tar", "storage/link", AE_IFLNK, "/etc/passwd");
    EXPECT_FALSE(backup::extract(dir.path() / "link.tar", out, any));
    // symlink_status does not follow the link, so even a link whose target is missing would count
    // as existing here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "storage/link")));

    // Plain text that is not a tar must fail outright, not give an empty list of entries.
    std::ofstream(dir.path() / "junk.tar") << "this is not a tar file at all";
    EXPECT_FALSE(backup::extract(dir.path() / "junk.tar", out, any));
}

// The file is the single positional argument after the command. Options may come before or after
// the command, and --data-dir takes either a separate value or the =value form.
TEST(CoreBackup, CommandLineNamesTheFile) {
    auto b =
        app::parse_command_line({"backup", "/srv/b.tar", "--secrets", "--data-dir", "/srv/data"});
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(b->command, app::Command::backup);
    EXPECT_EQ(b->file, "/srv/b.tar");
    EXPECT_TRUE(b->secrets);

    auto r = app::parse_command_line({"--data-dir=/srv/new", "restore", "b.tar"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->command, app::Command::restore);
    EXPECT_EQ(r->file, "b.tar");

    EXPECT_FALSE(app::parse_command_line({"backup"})) << "a FILE is needed";
    EXPECT_FALSE(app::parse_command_line({"restore"}));
    // restore refuses --secrets, while backup and keys accept it.
    EXPECT_FALSE(app::parse_command_line({"restore", "b.tar", "--secrets"}))
        << "keys come with the backup";
    // A second positional argument, or a file given to a command that takes none, such as serve,
    // is an error.
    EXPECT_FALSE(app::parse_command_line({"backup", "a.tar", "b.tar"}));
    EXPECT_FALSE(app::parse_command_line({"serve", "b.tar"}));
    EXPECT_TRUE(app::parse_command_line({"keys", "--secrets"}));
}

}  // namespace
}  // namespace velmora
