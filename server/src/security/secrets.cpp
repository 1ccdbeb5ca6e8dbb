/*
 * Loads the server's keys from secrets.env in the data directory, generates any that are missing,
 * and writes the file back when something was added. Settings then override the loaded values
 * without those overrides being saved.
 */
#include "security/secrets.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/text.hpp"

namespace velmora::security {
namespace {

constexpr std::size_t kKeyLength = 46;
constexpr const char* kFileName = "secrets.env";

Result<void> write_private_file(const std::filesystem::path& file, const std::string& contents) {
    auto tmp = file;
    tmp += ".tmp";
    ::unlink(tmp.c_str());
    // A leftover .tmp is removed first so O_EXCL can create a fresh file that is private (0600)
    // from its first byte.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error{"secrets", "cannot create " + tmp.string()};
    bool ok =
        ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    // fsync runs before rename, so the renamed file holds the whole contents; on any failure the
    // temp file is removed and the old file stays.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return Error{"secrets", "cannot write " + file.string()};
    }
    return {};
}

}  // namespace

std::string random_base62(std::size_t length) {
    static constexpr char alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out(length, '0');
    // randombytes_uniform gives an unbiased index in 0..61, so each character is equally likely.
    for (auto& c : out) c = alphabet[randombytes_uniform(62)];
    return out;
}

Result<Keys> load_or_create_keys(const config::Settings& settings) {
    if (sodium_init() < 0) return Error{"secrets", "libsodium failed to initialise"};
    auto file = settings.data_dir / kFileName;
    Keys stored;
    if (std::filesystem::exists(file)) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            ::chmod(file.c_str(), 0600);  // keep it private even if someone loosened it
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            // The value is everything after the first =, so it may itself contain =; lines without
            // = and unknown keys are skipped.
            auto key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "JWT_SECRET")
                stored.jwt_secret = value;
            else if (key == "PUBLISHABLE_KEY")
                stored.publishable_key = value;
            else if (key == "SERVICE_KEY")
                stored.service_key = value;
            else if (key == "UNSUBSCRIBE_SECRET")
                stored.unsubscribe_secret = value;
        }
    }
    bool changed = false;
    // Only empty slots are filled, so a key already in the file is kept across restarts.
    auto fill = [&](std::string& slot, std::string value) {
        if (slot.empty()) {
            slot = std::move(value);
            changed = true;
        }
    };
    fill(stored.jwt_secret, random_base62(64));
    // Both keys are kKeyLength long: 15 prefix characters plus 31 random, and 10 plus 36.
    fill(stored.publishable_key, "sb_publishable_" + random_base62(kKeyLength - 15));
    fill(stored.service_key, "sb_secret_" + random_base62(kKeyLength - 10));
    fill(stored.unsubscribe_secret, random_base62(64));
    if (changed) {
        std::ostringstream out;
        out << "# velmora-server keys: generated once, keep private\n"
            << "JWT_SECRET=" << stored.jwt_secret << "\n"
            << "PUBLISHABLE_KEY=" << stored.publishable_key << "\n"
            << "SERVICE_KEY=" << stored.service_key << "\n"
            << "UNSUBSCRIBE_SECRET=" << stored.unsubscribe_secret << "\n";
        if (auto ok = write_private_file(file, out.str()); !ok) return ok.error();
    }

    Keys keys = stored;
    if (!settings.jwt_secret.empty()) keys.jwt_secret = settings.jwt_secret;
    if (!settings.publishable_key.empty()) keys.publishable_key = settings.publishable_key;
    if (!settings.service_key.empty()) keys.service_key = settings.service_key;
    if (const std::string* v = settings.get("VELMORA_UNSUBSCRIBE_SECRET"))
        keys.unsubscribe_secret = *v;
    // Checked after the overrides, since a setting can make the two keys equal.
    if (keys.publishable_key == keys.service_key)
        return Error{"config", "VELMORA_PUBLISHABLE_KEY: must differ from the service key"};
    return keys;
}

}  // namespace velmora::security
