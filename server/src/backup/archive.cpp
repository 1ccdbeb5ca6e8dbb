/*
 * Writes and reads the backup's tar files through libarchive. ArchiveWriter wraps one write
 * handle: open sets up pax-restricted tar without compression on the caller's descriptor, each
 * add_bytes or add_file writes a header through header() and then exactly the announced number of
 * bytes, and finish writes the end marker; a writer destroyed before finish marks the archive as
 * failed. extract reads entries in order, checks each name with is_safe_entry_name and the
 * caller's filter, and creates folders and new files below the destination.
 */
#include "backup/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace velmora::backup {
namespace fs = std::filesystem;
namespace {

// The message joins the failed step with libarchive's last error for the handle, or a fixed text
// when there is no handle or no message.
Error archive_error(struct archive* a, const std::string& what) {
    const char* why = a ? archive_error_string(a) : nullptr;
    return Error{"backup", what + ": " + (why ? why : "unknown archive error")};
}

Error io_error(const std::string& what, int err) {
    return Error{"backup", what + ": " + std::strerror(err)};
}

// Owns one descriptor and closes it on scope exit, so every early return in add_file and extract
// releases it; -1 means nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// write may store fewer bytes than asked, so the loop moves past each partial write; an
// interrupted call is retried, and any other failure is returned with errno's text.
Result<void> write_all(int fd, const char* data, std::size_t size, const std::string& what) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error("cannot write " + what, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

// Traced: "a/b" passes; "", "/a", "a//b", "a/./b" and "../a" fail; "a/" fails too, because after
// the last slash start equals the size and the final segment is empty.
bool is_safe_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    // The `<=` lets the loop reach the empty segment after a trailing slash.
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        auto seg = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

Result<std::unique_ptr<ArchiveWriter>> ArchiveWriter::open(int fd) {
    struct archive* a = archive_write_new();
    if (!a) return Error{"backup", "out of memory"};
    // The writer owns the handle before setup, so when a setup call fails its destructor fails and
    // frees the handle; the error text is built first, while the handle is still alive.
    std::unique_ptr<ArchiveWriter> w(new ArchiveWriter(a));
    if (archive_write_set_format_pax_restricted(a) != ARCHIVE_OK ||
        archive_write_add_filter_none(a) != ARCHIVE_OK ||
        archive_write_open_fd(a, fd) != ARCHIVE_OK)
        return archive_error(a, "cannot start the archive");
    return w;
}

// archive_write_free on an open, unfailed handle would write the end marker, which is why an
// unfinished archive is failed first.
ArchiveWriter::~ArchiveWriter() {
    if (!finished_)
        archive_write_fail(a_);  // no end marker: a partial file is never a valid archive
    archive_write_free(a_);
}

// Every entry is a regular file with mode 0600, whatever the source's mode; the size given here
// fixes how many data bytes must follow.
Result<void> ArchiveWriter::header(const std::string& name, std::uint64_t size,
                                   std::int64_t mtime) {
    if (!is_safe_entry_name(name)) return Error{"backup", "unsafe name in the archive: " + name};
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0600);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_entry_set_mtime(e, static_cast<time_t>(mtime), 0);
    int rc = archive_write_header(a_, e);
    archive_entry_free(e);
    if (rc != ARCHIVE_OK) return archive_error(a_, "cannot add " + name);
    return {};
}

Result<void> ArchiveWriter::add_bytes(const std::string& name, std::string_view bytes) {
    // In-memory entries take the current time as their modification time.
    if (auto ok = header(name, bytes.size(), std::time(nullptr)); !ok) return ok;
    if (!bytes.empty() &&
        archive_write_data(a_, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size()))
        return archive_error(a_, "cannot write " + name);
    return {};
}

Result<std::uint64_t> ArchiveWriter::add_file(const std::string& name, const fs::path& source) {
    // O_NOFOLLOW refuses a symbolic link as the last path component; size and type then come from
    // fstat on the opened descriptor, so they describe the very file that is read.
    Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (in.fd < 0) return io_error("cannot read " + source.string(), errno);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return io_error("cannot read " + source.string(), errno);
    if (!S_ISREG(st.st_mode)) return Error{"backup", source.string() + " is not a regular file"};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (auto ok = header(name, size, st.st_mtime); !ok) return ok.error();
    std::vector<char> buf(1 << 16);
    std::uint64_t left = size;
    // Only the size seen by fstat is copied: bytes appended later are left out, and reaching
    // end-of-file early is an error because the header already promised that size.
    while (left > 0) {
        ssize_t n = ::read(in.fd, buf.data(), std::min<std::uint64_t>(buf.size(), left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_error("cannot read " + source.string(), errno);
        if (n == 0) return Error{"backup", source.string() + " shrank while it was being read"};
        if (archive_write_data(a_, buf.data(), static_cast<std::size_t>(n)) != n)
            return archive_error(a_, "cannot write " + name);
        left -= static_cast<std::uint64_t>(n);
    }
    return size;
}

Result<void> ArchiveWriter::finish() {
    if (archive_write_close(a_) != ARCHIVE_OK)
        return archive_error(a_, "cannot finish the archive");
    finished_ = true;
    return {};
}

Result<std::vector<ExtractedEntry>> extract(const fs::path& archive_file,
                                            const fs::path& destination,
                                            const std::function<bool(std::string_view)>& accept,
                                            std::string_view first) {
    // archive_read_free releases the handle on every return.
    std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(),
                                                                archive_read_free);
    if (!a) return Error{"backup", "out of memory"};
    archive_read_support_format_tar(a.get());
    archive_read_support_filter_none(a.get());
    if (archive_read_open_filename(a.get(), archive_file.c_str(), 1 << 16) != ARCHIVE_OK)
        return archive_error(a.get(), "cannot read " + archive_file.string());

    std::vector<ExtractedEntry> out;
    std::vector<char> buf(1 << 16);
    std::size_t seen = 0;
    for (;;) {
        struct archive_entry* e = nullptr;
        int rc = archive_read_next_header(a.get(), &e);
        if (rc == ARCHIVE_EOF) break;
        // ARCHIVE_WARN is let through; any other status besides ARCHIVE_OK stops the extraction.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return archive_error(a.get(), archive_file.string() + " is not a readable backup");
        const char* raw = archive_entry_pathname(e);
        // Folder entries usually end in '/', so trailing slashes are stripped ("storage/" becomes
        // "storage"); a lone "/" is kept and then rejected as unsafe.
        std::string name = raw ? raw : "";
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        // Only the first entry is compared with `first`; an archive that begins with "storage/a"
        // when a manifest is expected fails before anything is written.
        if (seen++ == 0 && !first.empty() && name != first)
            return Error{"backup", archive_file.string() +
                                       " is not a velmora-server backup (it does not begin with " +
                                       std::string(first) + ")"};
        if (!is_safe_entry_name(name) || !accept(name))
            return Error{"backup", "unexpected entry in the backup: " + name};
        const auto type = archive_entry_filetype(e);
        const fs::path target = destination / name;
        std::error_code ec;
        if (type == AE_IFDIR) {
            fs::create_directories(target, ec);
            if (ec)
                return Error{"backup", "cannot create " + target.string() + ": " + ec.message()};
            continue;
        }
        if (type != AE_IFREG)
            return Error{"backup", "unexpected entry in the backup (not a file): " + name};
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return Error{"backup",
                         "cannot create " + target.parent_path().string() + ": " + ec.message()};
        // O_EXCL turns an existing file, including a second entry with the same name, into an
        // error instead of an overwrite, and O_NOFOLLOW refuses a symbolic link at the target.
        Fd fd{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (fd.fd < 0) return io_error("cannot create " + target.string(), errno);
        std::uint64_t size = 0;
        for (;;) {
            la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
            if (n == 0) break;
            if (n < 0) return archive_error(a.get(), "cannot read " + name + " from the backup");
            if (auto ok =
                    write_all(fd.fd, buf.data(), static_cast<std::size_t>(n), target.string());
                !ok)
                return ok.error();
            size += static_cast<std::uint64_t>(n);
        }
        // Each file is flushed to disk before the next entry is read.
        if (::fsync(fd.fd) != 0) return io_error("cannot write " + target.string(), errno);
        out.push_back({name, size});
    }
    // An archive with no entries is refused only when a first entry was required.
    if (seen == 0 && !first.empty())
        return Error{"backup",
                     archive_file.string() + " is not a velmora-server backup (it is empty)"};
    return out;
}

}  // namespace velmora::backup
