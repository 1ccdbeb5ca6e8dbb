/*
 * Writes the new program image to a temporary file in the executable's own folder and gives it the
 * old file's permission bits plus owner-execute. It then syncs the file and renames it over the
 * executable. Any failure before the rename removes the temporary file and leaves the old program
 * untouched. Because the temporary file shares the folder, the rename stays on one file system.
 */
#include "lib/update/executable_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::desktop {

Result<void> replace_executable(const std::filesystem::path& executable, std::string_view image) {
    if (image.empty()) return fail("the downloaded release is empty");
    struct stat current {};
    if (::stat(executable.c_str(), &current) != 0)
        return fail("cannot inspect " + executable.string() + ": " + std::strerror(errno));

    // mkstemp replaces the six X's in place with a unique suffix, so tmp holds the real name
    // afterwards. The leading dot hides the file from plain directory listings.
    std::string tmp =
        (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX"))
            .string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return fail("cannot write beside " + executable.string() + ": " + std::strerror(errno));
    // Closes and removes the partly written file on any failure that happens while the descriptor
    // is still open.
    auto abandon = [&](const std::string& why) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(why);
    };
    std::size_t written = 0;
    while (written < image.size()) {
        ssize_t n = ::write(fd, image.data() + written, image.size() - written);
        if (n < 0) {
            // A write interrupted by a signal is retried, and a short write continues from where
            // it stopped.
            if (errno == EINTR) continue;
            return abandon("cannot write the new program: " + std::string(std::strerror(errno)));
        }
        written += static_cast<std::size_t>(n);
    }
    // Keeps the old mode bits and adds owner-execute. fsync makes the content durable before the
    // rename publishes it.
    if (::fchmod(fd, (current.st_mode & 07777) | S_IXUSR) != 0 || ::fsync(fd) != 0)
        return abandon("cannot prepare the new program: " + std::string(std::strerror(errno)));
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return fail("cannot finish the new program: " + std::string(std::strerror(errno)));
    }
    // Within one file system, rename replaces the target in one step, so the executable's path
    // names either the old program or the new one, never a partial file.
    if (::rename(tmp.c_str(), executable.c_str()) != 0) {
        std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return fail("cannot replace " + executable.string() + ": " + why);
    }
    return {};
}

}  // namespace velmora::desktop
