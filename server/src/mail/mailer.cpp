/*
 * Holds the two Mailer implementations and the factory that picks one. Both validate the message
 * and render it with to_rfc5322, using a Message-ID whose domain make_mailer takes from the
 * configured sender. OutboxMailer writes each message to its own .eml file through a temporary
 * name. SmtpMailer uploads the same text through libcurl's SMTP support.
 */
#include "mail/mailer.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

namespace velmora::mail {

namespace {

// Takes the text after the last '@' of the bare sender address. With no '@' it falls back to
// "localhost".
std::string domain_of(const std::string& from) {
    const std::string address = bare_address(from);
    const auto at = address.rfind('@');
    return at == std::string::npos ? "localhost" : address.substr(at + 1);
}

// sodium_bin2hex writes a terminating NUL, so the buffer is one byte longer and pop_back removes
// it. For example, 16 bytes give 32 hex characters.
std::string random_hex(std::size_t bytes) {
    if (sodium_init() < 0) return "0";
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                   bytes);
    out.pop_back();
    return out;
}

}  // namespace

// Combines 128 random bits in hex with the sender's domain.
std::string new_message_id(const std::string& domain) {
    return random_hex(16) + "@" + domain;
}

OutboxMailer::OutboxMailer(std::filesystem::path dir, std::string from_domain)
    : dir_(std::move(dir)), domain_(std::move(from_domain)) {}

Result<void> OutboxMailer::send(const Message& message) {
    // Validates before touching the disk, so a rejected message leaves no file behind.
    if (auto ok = validate(message); !ok) return ok;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec)
        return Error{"mail",
                     "The mail outbox " + dir_.string() + " cannot be created: " + ec.message()};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string id = new_message_id(domain_);
    // Epoch milliseconds first, so files list roughly in creation order. The 12 hex characters
    // from the id keep two messages from the same millisecond apart.
    const std::string name = std::to_string(millis) + "-" + id.substr(0, 12);
    const std::string body = to_rfc5322(message, rfc5322_date_now(), id);
    // Written under a temporary name and renamed, so a reader never sees half a message. The
    // messages hold sign-in links, hence owner-only permissions.
    const auto tmp = dir_ / (name + ".tmp");
    const auto final_path = dir_ / (name + ".eml");
    // O_EXCL makes the open fail instead of overwriting if the temporary name already exists.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error{"mail",
                     "Cannot write to the mail outbox: " + std::string(std::strerror(errno))};
    std::size_t written = 0;
    // write may store fewer bytes than asked, so the loop continues from the offset reached. A
    // call interrupted by a signal is simply retried.
    while (written < body.size()) {
        const ssize_t n = ::write(fd, body.data() + written, body.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = std::strerror(errno);
            ::close(fd);
            // Drops the partial temporary file so it does not linger in the outbox.
            std::filesystem::remove(tmp, ec);
            return Error{"mail", "Cannot write to the mail outbox: " + why};
        }
        written += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    // The rename within one directory makes the .eml file appear complete in a single step.
    std::filesystem::rename(tmp, final_path, ec);
    if (ec) return Error{"mail", "Cannot finish a message in the mail outbox: " + ec.message()};
    return {};
}

SmtpMailer::SmtpMailer(SmtpSettings settings, std::string from_domain)
    : settings_(std::move(settings)), domain_(std::move(from_domain)) {}

namespace {
// The read position for libcurl's upload callback. data points at the rendered body, which
// outlives the transfer.
struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    // Copies as much as fits in libcurl's buffer from what remains. Once the offset reaches the
    // end it returns 0, which ends the upload.
    const std::size_t n = std::min(size * count, up->data->size() - up->offset);
    std::memcpy(buffer, up->data->data() + up->offset, n);
    up->offset += n;
    return n;
}
}  // namespace

Result<void> SmtpMailer::send(const Message& message) {
    if (auto ok = validate(message); !ok) return ok;
    const std::string body = to_rfc5322(message, rfc5322_date_now(), new_message_id(domain_));
    // The guard frees the handle on every return path.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return Error{"mail", "The mail client could not start"};
    const std::string url = (settings_.implicit_tls ? "smtps://" : "smtp://") + settings_.host +
                            ":" + std::to_string(settings_.port);
    const std::string from = "<" + bare_address(message.from) + ">";
    const std::string to = "<" + message.to + ">";
    // A single recipient. Its guard frees the list after the transfer.
    curl_slist* rcpt = curl_slist_append(nullptr, to.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt_guard(rcpt,
                                                                           &curl_slist_free_all);
    Upload upload{&body};
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // CURLUSESSL_ALL makes TLS mandatory: the transfer fails instead of falling back to plain
    // text.
    if (settings_.starttls || settings_.implicit_tls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // Credentials are sent only when a user name is configured.
    if (!settings_.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_upload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // The overall timeout comes from the settings and connecting is capped at 10 seconds.
    // CURLOPT_NOSIGNAL stops libcurl from using signals for those timeouts, which matters because
    // the process runs several threads.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, settings_.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode rc = curl_easy_perform(c);
    // Prefers libcurl's detailed error buffer and falls back to the generic text for the code.
    if (rc != CURLE_OK)
        return Error{"mail", std::string("The mail server did not accept the message: ") +
                                 (error_text[0] ? error_text : curl_easy_strerror(rc))};
    return {};
}

std::unique_ptr<Mailer> make_mailer(const MailSettings& settings) {
    const std::string domain = domain_of(settings.from);
    // A configured SMTP host wins; otherwise messages go to the outbox directory.
    if (!settings.smtp.host.empty()) return std::make_unique<SmtpMailer>(settings.smtp, domain);
    return std::make_unique<OutboxMailer>(settings.outbox_dir, domain);
}

}  // namespace velmora::mail
