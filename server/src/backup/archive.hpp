#pragma once
// The backup file: a plain POSIX tar (pax), written and read with libarchive, so that `tar`
// can list and unpack it by hand. Only regular files and directories go in or come out; a
// name is taken from an archive only when it is relative, has no "." or ".." segment and
// the caller's filter accepts it, so unpacking never writes outside the destination.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

struct archive;

namespace velmora::backup {

// Whether `name` is a safe relative path: segments separated by '/', none empty, "." or "..",
// no NUL byte.
bool is_safe_entry_name(std::string_view name);

class ArchiveWriter {
  public:
    // Writes onto `fd` (left open: the caller syncs and closes it).
    static Result<std::unique_ptr<ArchiveWriter>> open(int fd);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    Result<void> add_bytes(const std::string& name, std::string_view bytes);
    // Copies the file's bytes as they are now; the file must not change meanwhile.
    Result<std::uint64_t> add_file(const std::string& name, const std::filesystem::path& source);
    Result<void> finish();  // writes the end of the archive

  private:
    explicit ArchiveWriter(struct archive* a) : a_(a) {}
    Result<void> header(const std::string& name, std::uint64_t size, std::int64_t mtime);
    struct archive* a_;
    bool finished_ = false;
};

struct ExtractedEntry {
    std::string name;
    std::uint64_t size = 0;
};

// Unpacks the regular files of `archive_file` below `destination` (which must exist).
// `accept(name)` says which names may be unpacked; any other name, an unsafe one, or an entry
// that is neither a file nor a directory stops with an error. `first` must be the name of the
// archive's first entry (a manifest), or empty.
Result<std::vector<ExtractedEntry>> extract(const std::filesystem::path& archive_file,
                                            const std::filesystem::path& destination,
                                            const std::function<bool(std::string_view)>& accept,
                                            std::string_view first = {});

}  // namespace velmora::backup
