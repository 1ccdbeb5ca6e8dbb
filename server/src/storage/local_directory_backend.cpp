/*
 * Stores objects as plain files under a root directory, mapping each bucket and name to a path
 * that path_of refuses to let leave the bucket. begin_write makes any missing directories and a
 * temporary file beside the target, and hands both to a LocalPendingWrite. That write appends
 * bytes, and on publish it fsyncs, renames without replacing anything and fsyncs the directory. If
 * it is dropped unpublished, it deletes the temporary file and the directories it made. Readers
 * wrap a descriptor opened without following a final symlink, sized by fstat. Renditions sit in a
 * parallel tree under root/.renditions, are capped in number per object, are written through a
 * temporary file and a rename, and are deleted with their object.
 */
#include "storage/local_directory_backend.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "storage/object_name.hpp"

namespace velmora::storage {
namespace fs = std::filesystem;
namespace {

// Turns an errno value into an InternalError, with the failing step named in front of the system's
// message.
Error io_error(const std::string& what, int err) {
    return Error{"InternalError", what + ": " + std::strerror(err)};
}

// Owns one descriptor and closes it when reset or destroyed. Declaring the move members deletes
// the copy ones, so a descriptor is never closed twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // The moved-from object is left at -1, so its destructor closes nothing.
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without the self-move check, reset() would close the very descriptor that is about to be
        // kept.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Flushes the directory's own entries, so a rename or link made in it survives a crash, not only
// the file's data.
Result<void> fsync_dir(const fs::path& dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() < 0) return io_error("open " + dir.string(), errno);
    if (::fsync(d.get()) != 0) return io_error("fsync " + dir.string(), errno);
    return {};
}

// Removes directories that one write made (outermost first in `made`), innermost first, up
// to the first that is not empty: another write may be using it.
void remove_made(const std::vector<fs::path>& made) {
    // Walks from the innermost made directory outward, and rmdir fails on a non-empty directory,
    // which ends the walk. With made = {a, a/b}, a/b is removed and then a; if a/b still holds a
    // file, neither is removed.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (::rmdir(it->c_str()) != 0) break;
}

// Makes `dir` and whatever is missing between it and `root` (which must exist); returns the
// directories this call made, outermost first, so that a write that is never published can
// take exactly those back.
Result<std::vector<fs::path>> make_directories(const fs::path& root, const fs::path& dir) {
    std::vector<fs::path> made;
    fs::path at = root;
    // Creates only the components below root, one at a time. For root /srv and dir /srv/p/x it
    // tries /srv/p and then /srv/p/x.
    for (const auto& part : dir.lexically_relative(root)) {
        if (part.empty() || part == ".") continue;
        at /= part;
        // A directory that already existed (EEXIST) is not recorded, so this write never removes a
        // directory it did not make. Any other error takes back what this call made so far.
        if (::mkdir(at.c_str(), 0777) == 0) {
            made.push_back(at);
        } else if (errno != EEXIST) {
            // errno is copied first because the rmdir calls in remove_made would overwrite it.
            const int err = errno;
            remove_made(made);
            return io_error("create directory " + at.string(), err);
        }
    }
    return made;
}

// An upload in progress. Its bytes go to a hidden temporary file that appears under its final name
// only when publish succeeds.
class LocalPendingWrite final : public PendingWrite {
  public:
    LocalPendingWrite(Fd fd, fs::path temp, fs::path final_path, std::vector<fs::path> made_dirs)
        : fd_(std::move(fd)),
          temp_(std::move(temp)),
          final_(std::move(final_path)),
          made_dirs_(std::move(made_dirs)) {}
    // Runs when a write fails or is abandoned. It closes the file, deletes the temporary file and
    // takes back the directories it made, ignoring errors.
    ~LocalPendingWrite() override {
        if (!published_) {
            fd_.reset();
            std::error_code ec;
            fs::remove(temp_, ec);
            remove_made(made_dirs_);
        }
    }

    Result<void> append(std::string_view bytes) override {
        // write may take fewer bytes than asked, so the loop resumes where the last call stopped
        // and retries a call interrupted by a signal. size_ counts only the bytes actually
        // written.
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return io_error("write", errno);
            bytes.remove_prefix(static_cast<std::size_t>(n));
            size_ += static_cast<std::uint64_t>(n);
        }
        return {};
    }

    Result<void> publish() override {
        // The data is flushed before the rename, so the final name never points at contents that
        // were not yet on disk.
        if (::fsync(fd_.get()) != 0) return io_error("fsync", errno);
        fd_.reset();
        // RENAME_NOREPLACE makes "never overwrite" atomic: two uploads racing for one
        // name cannot both win.
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
            int err = errno;
            if (err == EEXIST) return Error{kDuplicate, "The resource already exists"};
            // EINVAL or ENOSYS means the kernel or file system lacks the flag, and only then is
            // link tried; any other error is reported.
            if (err != EINVAL && err != ENOSYS) return io_error("rename", err);
            // File systems without RENAME_NOREPLACE: link() also refuses an existing name.
            if (::link(temp_.c_str(), final_.c_str()) != 0) {
                err = errno;
                if (err == EEXIST) return Error{kDuplicate, "The resource already exists"};
                return io_error("link", err);
            }
            ::unlink(temp_.c_str());
        }
        // From here the object is visible under its final name, so the destructor's clean-up must
        // not run even if the directory fsync below fails.
        published_ = true;
        return fsync_dir(final_.parent_path());
    }

    std::uint64_t size() const override { return size_; }

  private:
    Fd fd_;
    fs::path temp_, final_;
    std::vector<fs::path> made_dirs_;  // taken back when the write is dropped unpublished
    std::uint64_t size_ = 0;
    bool published_ = false;
};

// Streams a regular file from an open descriptor. The size is the fstat size taken when the file
// was opened.
class LocalReader final : public ObjectReader {
  public:
    LocalReader(Fd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    Result<std::size_t> read(char* out, std::size_t cap) override {
        for (;;) {
            // Returns 0 at end of file. A short read goes back to the caller as it is and is not
            // retried.
            ssize_t n = ::read(fd_.get(), out, cap);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return io_error("read", errno);
            return static_cast<std::size_t>(n);
        }
    }

  private:
    Fd fd_;
    std::uint64_t size_;
};

}  // namespace

LocalDirectoryBackend::LocalDirectoryBackend(fs::path root) : root_(std::move(root)) {}

Result<fs::path> LocalDirectoryBackend::path_of(std::string_view bucket,
                                                std::string_view name) const {
    if (!is_valid_bucket_id(bucket)) return Error{"InvalidBucketName", "Invalid bucket name"};
    if (auto r = validate_object_name(name); !r) return r.error();
    fs::path bucket_dir = root_ / std::string(bucket);
    // lexically_normal folds "." and ".." without touching the disk. The check below refuses any
    // result that climbs out: with bucket_dir /r/b and p /r/x, rel is "../x" and the name is
    // refused.
    fs::path p = (bucket_dir / std::string(name)).lexically_normal();
    // Belt and braces: the lexical result must still sit strictly below the bucket directory.
    auto rel = p.lexically_relative(bucket_dir.lexically_normal());
    if (rel.empty() || *rel.begin() == "..")
        return Error{"InvalidKey", "Invalid object name: leaves the bucket"};
    return p;
}

Result<std::unique_ptr<PendingWrite>> LocalDirectoryBackend::begin_write(std::string_view bucket,
                                                                         std::string_view name) {
    auto final_path = path_of(bucket, name);
    if (!final_path) return final_path.error();
    // path_of returns a normalised path, so the root is normalised too; otherwise
    // lexically_relative in make_directories might not match it as a prefix.
    const fs::path root = root_.lexically_normal();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return Error{"InternalError", "cannot create " + root.string() + ": " + ec.message()};
    // Another write that is dropped may take back a directory between our finding it and
    // creating the temporary file in it: then make it again.
    for (int attempt = 0;; ++attempt) {
        // Allows up to four attempts. ENOENT from mkostemp means the directory vanished after
        // make_directories, so this attempt's directories are taken back and the chain is made
        // again. Any other error, or a fourth failure, is reported.
        auto made = make_directories(root, final_path->parent_path());
        if (!made) return made.error();
        std::string tmpl = (final_path->parent_path() / ".upload-XXXXXX").string();
        // mkostemp replaces the six X's inside tmpl, so tmpl afterwards holds the real temporary
        // path that the write removes or renames.
        const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            remove_made(*made);
            if (err == ENOENT && attempt < 3) continue;
            return io_error("create temporary file", err);
        }
        ::fchmod(fd, 0640);
        // The descriptor and the list of made directories pass to the write, whose destructor
        // cleans them up if the write is never published.
        return std::unique_ptr<PendingWrite>(std::make_unique<LocalPendingWrite>(
            Fd(fd), fs::path(tmpl), *final_path, std::move(*made)));
    }
}

Result<std::unique_ptr<ObjectReader>> LocalDirectoryBackend::open(std::string_view bucket,
                                                                  std::string_view name) {
    auto p = path_of(bucket, name);
    if (!p) return p.error();
    // With O_NOFOLLOW a symlink at the end of the path is refused with ELOOP. Like a missing file
    // or a non-directory in the path, that is reported as not found.
    Fd fd(::open(p->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return Error{kNotFound, "Object not found"};
        return io_error("open", errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_error("stat", errno);
    // Directories and other non-regular files are reported as not found rather than read.
    if (!S_ISREG(st.st_mode)) return Error{kNotFound, "Object not found"};
    return std::unique_ptr<ObjectReader>(std::make_unique<LocalReader>(std::move(fd), st.st_size));
}

Result<void> LocalDirectoryBackend::remove(std::string_view bucket, std::string_view name) {
    auto p = path_of(bucket, name);
    if (!p) return p.error();
    // ENOENT is ignored, so removing a name twice, or one never stored, still succeeds and still
    // clears its renditions.
    if (::unlink(p->c_str()) != 0 && errno != ENOENT) return io_error("remove", errno);
    if (auto dir = rendition_dir(bucket, name); dir) {
        std::error_code ec;
        fs::remove_all(*dir, ec);  // a leftover is never served: its key names the original
    }
    return {};
}

Result<fs::path> LocalDirectoryBackend::rendition_dir(std::string_view bucket,
                                                      std::string_view name) const {
    auto original = path_of(bucket, name);
    if (!original) return original.error();
    // Rebuilds the object's path relative to root under .renditions, so the renditions of
    // root/b/x/y.png go in the directory root/.renditions/b/x/y.png/.
    return root_ / ".renditions" / original->lexically_relative(root_);
}

namespace {

// The variant becomes a file name, so only 1 to 128 lowercase letters, digits and '-' are
// accepted. That shuts out '/', '.' and so any path of its own.
bool valid_variant(std::string_view v) {
    if (v.empty() || v.size() > 128) return false;
    for (char c : v)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

}  // namespace

Result<std::unique_ptr<ObjectReader>> LocalDirectoryBackend::open_rendition(
    std::string_view bucket, std::string_view name, std::string_view variant) {
    if (!valid_variant(variant)) return Error{"InvalidKey", "Invalid rendition name"};
    auto dir = rendition_dir(bucket, name);
    if (!dir) return dir.error();
    const fs::path p = *dir / (std::string(variant) + ".jpg");
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // Any open failure, including a symlink refused by O_NOFOLLOW, is reported as "no rendition".
    if (fd.get() < 0) return Error{kNotFound, "no rendition"};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Error{kNotFound, "no rendition"};
    return std::unique_ptr<ObjectReader>(std::make_unique<LocalReader>(std::move(fd), st.st_size));
}

Result<void> LocalDirectoryBackend::keep_rendition(std::string_view bucket, std::string_view name,
                                                   std::string_view variant,
                                                   std::string_view bytes) {
    if (!valid_variant(variant)) return Error{"InvalidKey", "Invalid rendition name"};
    auto dir = rendition_dir(bucket, name);
    if (!dir) return dir.error();
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return Error{"InternalError", "cannot create " + dir->string() + ": " + ec.message()};
    // Counts finished renditions only: a temporary ".render-…" file has no extension, so it is not
    // counted. If the directory cannot be listed, ec is set, the loop is empty and the count stays
    // 0.
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(*dir, ec))
        if (entry.path().extension() == ".jpg") ++kept;
    // Reaching the cap is not an error: nothing is written and the call still succeeds.
    if (kept >= kMostRenditions) return {};
    // Each request writes its own temporary file and renames it into place: two first
    // requests for one rendition both succeed, and a reader sees a whole file or none.
    std::string tmpl = (*dir / ".render-XXXXXX").string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) return io_error("create temporary file", errno);
    ::fchmod(fd.get(), 0640);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::unlink(tmpl.c_str());
            return io_error("write", err);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // rename replaces an existing file of the same variant, so when two requests race the later
    // one wins and either file is whole. If fsync or rename fails, the temporary file is deleted.
    if (::fsync(fd.get()) != 0 ||
        ::rename(tmpl.c_str(), (*dir / (std::string(variant) + ".jpg")).c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return io_error("keep rendition", err);
    }
    return {};
}

}  // namespace velmora::storage
